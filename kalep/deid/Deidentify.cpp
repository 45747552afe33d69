// De-identification: one walk over the data set and its items, each
// attribute treated by the profile's action for its tag.

#include "kalep/deid/Deidentify.h"

#include "kalep/DicomData.h"
#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/Sequence.h"
#include "kalep/deid/Hmac.h"
#include "kalep/deid/IodRequirements.h"
#include "kalep/deid/TextCleaning.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

namespace kalep {

namespace {

// Replacement values in the form their VR asks for, eight digits for DA, six for TM and fourteen
// for DT, so that readers can still parse them. shiftDates uses the date forms as well, for values
// it cannot move.
constexpr const char* kDummyText = "ANONYMIZED";
constexpr const char* kDummyDate = "19000101";
constexpr const char* kDummyTime = "000000";
constexpr const char* kDummyDateTime = "19000101000000";

// Strips trailing spaces and NULs, the padding to even length, but just spaces in front.
// Identifiers are trimmed before they are hashed or looked up, so that "A1" and "A1 " count as the
// same patient. Text of nothing but spaces becomes empty.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) {
        text.pop_back();
    }
    std::size_t start = 0;
    while (start < text.size() && text[start] == ' ') {
        ++start;
    }
    return text.substr(start);
}

// The value bytes as text, whatever the VR: a private creator made in
// memory has no dictionary VR (UN) and would be shown as hex.
std::string rawText(const ElementBase& element) {
    // At most 256 bytes are read, and the text is then cut to the count readValue returns, so a
    // short read leaves no NUL filler behind.
    const std::uint32_t length = std::min<std::uint32_t>(element.valueLength(), 256);
    std::string text(length, '\0');
    text.resize(element.readValue(&text[0], 0, length));
    return text;
}

// Yields one value more than there are backslashes, so empty text gives one empty value and empty
// places in the middle are kept. joinValues therefore restores the same number and order of
// values.
std::vector<std::string> splitValues(const std::string& text) {
    std::vector<std::string> values;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\\', start);
        values.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return values;
        }
        start = end + 1;
    }
}

std::string joinValues(const std::vector<std::string>& values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            text += '\\';
        }
        text += values[i];
    }
    return text;
}

bool vrIs(const char* vr, const char* code) { return vr[0] == code[0] && vr[1] == code[1]; }

// The VRs that dummy fills with kDummyText. UI, DA, TM, DT, AS, DS and IS are absent because that
// word would not be a legal value for them; dummy gives them forms of their own.
bool isTextVR(const char* vr) {
    static const char* const codes[] = {"AE", "CS", "LO", "LT", "PN", "SH", "ST", "UC", "UR", "UT"};
    for (const char* code : codes) {
        if (vrIs(vr, code)) {
            return true;
        }
    }
    return false;
}

// Text that may say anything (names, comments), as opposed to codes.
bool isFreeTextVR(const char* vr) {
    static const char* const codes[] = {"LO", "LT", "PN", "SH", "ST", "UC", "UT"};
    for (const char* code : codes) {
        if (vrIs(vr, code)) {
            return true;
        }
    }
    return false;
}

// The byte size of one value of a fixed-size binary VR, 0 for the others.
int binarySize(const char* vr) {
    if (vrIs(vr, "US") || vrIs(vr, "SS")) return 2;
    if (vrIs(vr, "UL") || vrIs(vr, "SL") || vrIs(vr, "FL") || vrIs(vr, "AT")) return 4;
    if (vrIs(vr, "FD") || vrIs(vr, "SV") || vrIs(vr, "UV")) return 8;
    return 0;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
long daysFromCivil(long year, unsigned month, unsigned day) {
    // Years are counted from March, so that the leap day comes last and the month lengths follow
    // one formula. For 1970-01-01 the year becomes 1969, era 4, year 369 of the era and day 306 of
    // the year; 584388 + 135080 - 719468 gives 0.
    year -= month <= 2 ? 1 : 0;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long>(dayOfEra) - 719468;
}

void civilFromDays(long days, long& year, unsigned& month, unsigned& day) {
    days += 719468;
    // An era is 400 years or 146097 days. Division in C++ truncates toward zero, so negative
    // counts are lowered first to make the era round down.
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    // The three corrections take out the leap days before dividing by 365; without them the last
    // days of a long run of years would land in the following year.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthPart = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthPart + 2) / 5 + 1;
    month = monthPart < 10 ? monthPart + 3 : monthPart - 9;
    year = static_cast<long>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

bool allDigits(const std::string& text) {
    // Empty text is refused, so a caller that converts after this test has at least one digit to
    // convert.
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// "YYYYMMDD" moved back by days; false when text is no valid date.
bool shiftDate(const std::string& text, int days, std::string& shifted) {
    // Eight plain digits are required before the conversions below, so std::stol and std::stoul
    // neither throw nor accept a sign or a space.
    if (text.size() != 8 || !allDigits(text)) {
        return false;
    }
    const long year = std::stol(text.substr(0, 4));
    const unsigned month = static_cast<unsigned>(std::stoul(text.substr(4, 2)));
    const unsigned day = static_cast<unsigned>(std::stoul(text.substr(6, 2)));
    if (month < 1 || month > 12 || day < 1 || day > 31) {
        return false;
    }
    long newYear = 0;
    unsigned newMonth = 0;
    unsigned newDay = 0;
    // The offset is subtracted, so a positive one moves the date into the past: 20200310 with 10
    // days becomes 20200229.
    civilFromDays(daysFromCivil(year, month, day) - days, newYear, newMonth, newDay);
    // The result must fit the four year digits of a DA value. A date moved before year 0 is
    // reported as failure, and shiftDates then replaces it.
    if (newYear < 0 || newYear > 9999) {
        return false;
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04ld%02u%02u", newYear, newMonth, newDay);
    shifted = buffer;
    return true;
}

// One DA value (or a range "A-B", either side may be empty).
bool shiftDateValue(const std::string& value, int days, std::string& shifted) {
    const std::size_t dash = value.find('-');
    if (dash == std::string::npos) {
        return shiftDate(value, days, shifted);
    }
    std::string from;
    std::string to;
    const std::string left = value.substr(0, dash);
    const std::string right = value.substr(dash + 1);
    // Both ends move by the same days, so a range keeps its length, and an open side stays open:
    // "20200310-" with 10 days becomes "20200229-". A second dash stays in the right part and
    // fails the digit test there.
    if ((!left.empty() && !shiftDate(left, days, from)) || (!right.empty() && !shiftDate(right, days, to)) ||
        (left.empty() && right.empty())) {
        return false;
    }
    shifted = from + "-" + to;
    return true;
}

// One DT value: its date part moved, the time and UTC offset kept. A
// value with only a year or a year and month keeps that precision.
bool shiftDateTimeValue(const std::string& value, int days, std::string& shifted) {
    std::size_t digits = 0;
    while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') {
        ++digits;
    }
    std::string date;
    std::size_t kept = 8;
    if (digits >= 8) {
        date = value.substr(0, 8);
    } else if (digits == 6) {
        // The missing day is filled with 01 just for the calculation and cut off again below. With
        // 10 days, 202003 is moved as 20200301 to 20200220 and comes out as 202002.
        date = value.substr(0, 6) + "01";
        kept = 6;
    } else if (digits == 4) {
        date = value.substr(0, 4) + "0101";
        kept = 4;
    } else {
        return false;
    }
    std::string moved;
    if (!shiftDate(date, days, moved)) {
        return false;
    }
    // What follows the date part is copied unchanged, so 20200310123000+0100 with 10 days becomes
    // 20200229123000+0100.
    shifted = moved.substr(0, kept) + value.substr(kept);
    return true;
}

// The decimal digits of a big-endian unsigned number.
std::string decimal(std::vector<std::uint8_t> number) {
    // Long division by ten over the bytes, on the function's own copy. The bytes 1 and 0, that is
    // 256, leave 25 with remainder 6, then 2 with remainder 5, then 0 with remainder 2, which
    // gives "256". The remainder is at most 9, so a quotient is at most 2559 / 10 = 255 and fits
    // its byte. Zero gives "0".
    std::string digits;
    while (true) {
        bool zero = true;
        unsigned remainder = 0;
        for (std::uint8_t& byte : number) {
            const unsigned value = remainder * 256 + byte;
            byte = static_cast<std::uint8_t>(value / 10);
            remainder = value % 10;
            zero = zero && byte == 0;
        }
        digits.insert(digits.begin(), static_cast<char>('0' + remainder));
        if (zero) {
            return digits;
        }
    }
}

// Writes two digits for each byte; bytes must not exceed the length of the digest.
std::string hexText(const Sha256Digest& digest, std::size_t bytes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0F];
    }
    return text;
}

// Domain-separated inputs, so that no derived value can be matched
// against another kind (a Patient ID that looks like a UID).
std::string pseudonymId(const std::string& key, const std::string& patientId) {
    // The length 11 takes in the NUL after the ten letters of the label, which separates it from
    // the ID. Eight digest bytes give 16 hex digits, so the pseudonym has 20 characters.
    return "ANON" + hexText(hmacSha256(key, std::string("patient-id", 11) + patientId), 8);
}

// Ties an option to the code and meaning that deidentify records for it in the data set.
struct CodeEntry {
    ProfileOption option;
    const char* code;
    const char* meaning;
};

// The order here is the order of the recorded method text and code items. An option without an
// entry would still act in the walk but would not be recorded.
const CodeEntry kOptionCodes[] = {
    {ProfileOption::RetainSafePrivate, "113111", "Retain Safe Private Option"},
    {ProfileOption::RetainUids, "113110", "Retain UIDs Option"},
    {ProfileOption::RetainDeviceIdentity, "113109", "Retain Device Identity Option"},
    {ProfileOption::RetainInstitutionIdentity, "113112", "Retain Institution Identity Option"},
    {ProfileOption::RetainPatientCharacteristics, "113108", "Retain Patient Characteristics Option"},
    {ProfileOption::RetainLongFullDates, "113106", "Retain Longitudinal Temporal Information Full Dates Option"},
    {ProfileOption::RetainLongModifiedDates, "113107",
     "Retain Longitudinal Temporal Information Modified Dates Option"},
    {ProfileOption::CleanDescriptors, "113105", "Clean Descriptors Option"},
    {ProfileOption::CleanStructuredContent, "113104", "Clean Structured Content Option"},
    {ProfileOption::CleanGraphics, "113103", "Clean Graphics Option"},
};

Element textElement(std::uint16_t group, std::uint16_t element, const std::string& text) {
    Element made(group, element);
    made.setString(text.c_str());
    return made;
}

// Builds the three attributes of a code sequence item: value, coding scheme and meaning. The
// scheme is fixed to DCM, so this serves codes of that scheme alone.
Sequence codeItem(const char* code, const char* meaning) {
    Sequence item;
    item.addElement(textElement(0x0008, 0x0100, code));
    item.addElement(textElement(0x0008, 0x0102, "DCM"));
    item.addElement(textElement(0x0008, 0x0104, meaning));
    return item;
}

// How a walk treats free text the table has no row for: as it is, replaced
// (below a D), or cleaned (below a C).
enum class Cleaning { None, Dummy, Clean };

// Code values and coding schemes: structure, never text to clean.
bool isCodeStructure(std::uint16_t group, std::uint16_t element) {
    // The code meaning (0008,0104) is not in this list; treatUnlisted decides about it by the
    // coding scheme of its item.
    return group == 0x0008 &&
           (element == 0x0100 || element == 0x0102 || element == 0x0103 || element == 0x0119 || element == 0x0120);
}

// The walk over one data set. run looks up the rule for each element and hands it to apply,
// privateAction or treatUnlisted; recurse brings it back into run for nested items. Options and
// report are held by reference and must outlive the object, while the identifiers are copies,
// since the walk overwrites the attributes they come from.
class Deidentifier {
public:
    Deidentifier(const DeidentifyOptions& options, DeidentifyReport& report, const std::string& patientId,
                 const std::string& sopClassUid)
        : options(options), report(report), topPatientId(patientId), sopClassUid(sopClassUid),
          modifiedDates(options.profile.has(ProfileOption::RetainLongModifiedDates)),
          dateOffset(modifiedDates ? dateOffsetDays(options.key, patientId) : 0) {}

    void run(SequenceBase& item, int depth, Cleaning cleaning) {
        // Removal waits until the loop is over, so that the item is not changed while it is being
        // iterated.
        std::vector<std::pair<std::uint16_t, std::uint16_t>> removed;
        // Worked out before the loop, because a private creator comes ahead of the attributes of
        // its block and its fate depends on them.
        const std::set<std::pair<std::uint16_t, std::uint8_t>> usedCreators = keptPrivateBlocks(item);
        // Read before the loop replaces the attribute. An item with a Patient ID of its own gets
        // the pseudonym of that patient; one without falls back to the ID of the top level, not to
        // that of the enclosing item.
        const std::string itemPatientId = item.search(0x0010, 0x0020)
                                              ? trimmed(item.getString(0x0010, 0x0020))
                                              : topPatientId;
        for (ElementBase& element : item) {
            const std::uint16_t group = element.groupID();
            const std::uint16_t number = element.elementID();
            const ProfileRow* row = findProfileRow(group, number);
            // An element without a row stays, but its items are still walked, since they may hold
            // attributes the table lists. Its own free text is touched just below a sequence that
            // is being cleaned or replaced.
            if (row == nullptr) {
                if (cleaning != Cleaning::None) {
                    treatUnlisted(item, element, depth, cleaning);
                }
                recurse(element, depth, cleaning);
                continue;
            }
            const ProfileAction rule = profileAction(*row, options.profile);
            ProfileAction done = rule;
            // A plain X may not fit an attribute that the object type requires, so at the top
            // level iodRequiredAction can put another action in its place. The report still gets
            // the table's rule, next to what was really done.
            if (rule == ProfileAction::X && depth == 0) {
                const ProfileAction required = iodRequiredAction(group, number, sopClassUid);
                done = required == ProfileAction::None ? rule : required;
            }
            DeidAction taken;
            if (row->anyPrivate) {
                taken = privateAction(item, element, rule, usedCreators);
                // A private sequence that is kept can hold listed attributes, so its items get the
                // same treatment as the rest.
                if (taken != DeidAction::Removed) {
                    recurse(element, depth, cleaning);
                }
            } else {
                taken = apply(element, done, depth, itemPatientId, cleaning);
            }
            if (taken == DeidAction::Removed) {
                removed.emplace_back(group, number);
            }
            record(group, number, depth, rule, taken);
        }
        for (const auto& tag : removed) {
            item.removeElement(tag.first, tag.second);
        }
    }

private:
    void record(std::uint16_t group, std::uint16_t number, int depth, ProfileAction rule, DeidAction taken) {
        report.records.push_back({group, number, depth, rule, taken});
        // The counter is indexed by the enum value, so report.counts needs a place for every
        // DeidAction. Records and counts are changed here together and stay in step.
        ++report.counts[static_cast<std::size_t>(taken)];
    }

    void recurse(ElementBase& element, int depth, Cleaning cleaning) {
        // Other elements are let through without effect, so callers need not test the VR first.
        if (!element.isSequenceVR()) {
            return;  // the items of encapsulated pixel data are fragments
        }
        for (auto& child : *element.getSequences()) {
            // The greater depth switches off the object type exception in run: an X inside an item
            // removes the attribute.
            run(*child, depth + 1, cleaning);
        }
    }

    // Free text without a row below a D or C sequence. A code meaning of a
    // published coding scheme is defined text and stays.
    void treatUnlisted(const SequenceBase& item, ElementBase& element, int depth, Cleaning cleaning) {
        const std::uint16_t group = element.groupID();
        const std::uint16_t number = element.elementID();
        // Structure and VRs that cannot hold free text pass without a record, so the report lists
        // no action for them.
        if (isCodeStructure(group, number) || !isFreeTextVR(element.vrCode())) {
            return;
        }
        // The scheme is read from the same item as the meaning. If the item names no scheme, the
        // meaning is treated like other free text.
        if (group == 0x0008 && number == 0x0104 && item.search(0x0008, 0x0102) &&
            isPublishedCodingScheme(trimmed(item.getString(0x0008, 0x0102)))) {
            return;
        }
        DeidAction taken = DeidAction::Cleaned;
        // Below a C, known safe words may survive; below a D the text is replaced without looking
        // at it.
        if (cleaning == Cleaning::Clean) {
            taken = cleanText(element);
        } else {
            element.setString(kDummyText);
        }
        record(group, number, depth, ProfileAction::None, taken);
    }

    // Free text under C: kept when made of known safe words only. A person
    // name is always replaced.
    static DeidAction cleanText(ElementBase& element) {
        if (!vrIs(element.vrCode(), "PN") && isKnownSafeText(trimmed(element.getString()))) {
            return DeidAction::Kept;
        }
        element.setString(kDummyText);
        return DeidAction::Cleaned;
    }

    bool isSafe(std::uint16_t group, const std::string& creator, std::uint8_t low, const ElementBase& element) const {
        // The creator and the low byte identify a private attribute, because the block number can
        // differ from one data set to another. The first entry that matches all three decides, and
        // the element's value must also fit the VR of that entry.
        for (const SafePrivateAttribute& safe : options.safePrivate) {
            if (safe.group == group && safe.element == low && safe.creator == creator) {
                return fitsSafeVr(element, safe.vr);
            }
        }
        return false;
    }

    bool keepsPrivate(const SequenceBase& item, const ElementBase& element, ProfileAction rule) const {
        const std::uint16_t number = element.elementID();
        // Private data elements start at 0x1000; the numbers below belong to creators and are
        // judged in privateAction. A rule other than C keeps nothing private.
        if (rule != ProfileAction::C || number < 0x1000) {
            return false;
        }
        // The high byte names the creator's element: 0x1012 belongs to the creator at 0x0010, and
        // 0x12 is the part compared with the list. A block without a creator cannot be identified,
        // so its attributes are not kept.
        const ElementBase* creator = item.search(element.groupID(), number >> 8);
        return creator != nullptr && isSafe(element.groupID(), trimmed(rawText(*creator)),
                                            static_cast<std::uint8_t>(number & 0xFF), element);
    }

    // The (group, block) pairs whose creator stays: a kept attribute uses them.
    std::set<std::pair<std::uint16_t, std::uint8_t>> keptPrivateBlocks(const SequenceBase& item) const {
        std::set<std::pair<std::uint16_t, std::uint8_t>> blocks;
        for (const ElementBase& element : item) {
            if (element.groupID() % 2 == 0) {
                continue;
            }
            const ProfileAction rule = profileAction(element.groupID(), element.elementID(), options.profile);
            if (keepsPrivate(item, element, rule)) {
                // Stores the block in the form of the creator's element number, 0x10 for element
                // 0x1012, which is what privateAction looks up.
                blocks.emplace(element.groupID(), static_cast<std::uint8_t>(element.elementID() >> 8));
            }
        }
        return blocks;
    }

    DeidAction privateAction(const SequenceBase& item, const ElementBase& element, ProfileAction rule,
                             const std::set<std::pair<std::uint16_t, std::uint8_t>>& usedCreators) const {
        const std::uint16_t number = element.elementID();
        // A creator stays if at least one attribute of its block stays; otherwise it would name an
        // empty block. The remaining elements go through keepsPrivate, which refuses numbers below
        // 0x1000, so stray elements there are removed.
        if (rule == ProfileAction::C && number >= 0x0010 && number <= 0x00FF) {
            return usedCreators.count({element.groupID(), static_cast<std::uint8_t>(number)}) ? DeidAction::Kept
                                                                                               : DeidAction::Removed;
        }
        return keepsPrivate(item, element, rule) ? DeidAction::Kept : DeidAction::Removed;
    }

    // Carries out one rule on one element and returns what was done. For codes that leave a choice
    // it takes the alternative that keeps the attribute: XZ acts as Z, XZU as U, and ZD, XD and
    // XZD act as D.
    DeidAction apply(ElementBase& element, ProfileAction rule, int depth, const std::string& itemPatientId,
                     Cleaning cleaning) {
        const char* vr = element.vrCode();
        const bool sequence = element.isSequenceVR();
        switch (rule) {
        case ProfileAction::X:
            // Nothing is deleted here; run collects the tag from this result and removes the
            // element after its loop.
            return DeidAction::Removed;
        case ProfileAction::K:
            // Keeping a sequence does not cover its contents: the attributes inside still follow
            // their own rules.
            recurse(element, depth, cleaning);
            return DeidAction::Kept;
        case ProfileAction::Z:
        case ProfileAction::XZ:
            // Patient name and ID get a pseudonym instead of an empty value, so that objects of
            // one patient can still be grouped.
            if (isPatientIdentity(element)) {
                setPseudonym(element, itemPatientId);
                return DeidAction::Dummy;
            }
            zero(element);
            return DeidAction::Zeroed;
        case ProfileAction::U:
        case ProfileAction::XZU:
            if (sequence) {
                recurse(element, depth, cleaning);
                return DeidAction::Cleaned;
            }
            if (vrIs(vr, "UI")) {
                replaceUids(element);
                return DeidAction::UidReplaced;
            }
            dummy(element, depth, itemPatientId);
            return DeidAction::Dummy;
        case ProfileAction::C:
            if (sequence) {
                // From here down, free text without a row is cleaned too, whatever mode the
                // enclosing items had.
                recurse(element, depth, Cleaning::Clean);
                return DeidAction::Cleaned;
            }
            if (modifiedDates && vrIs(vr, "TM")) {
                return DeidAction::Kept;  // whole days move; the time of day stays
            }
            if (modifiedDates && (vrIs(vr, "DA") || vrIs(vr, "DT"))) {
                shiftDates(element, vr);
                return DeidAction::DateShifted;
            }
            // Name and ID are kept out of cleanText, which would write the same word for every
            // patient; dummy gives them their pseudonym. Dates under C without the modified dates
            // option also end in dummy and get the fixed date.
            if (isFreeTextVR(vr) && !isPatientIdentity(element)) {
                return cleanText(element);
            }
            dummy(element, depth, itemPatientId);
            return DeidAction::Cleaned;
        case ProfileAction::D:
        case ProfileAction::ZD:
        case ProfileAction::XD:
        case ProfileAction::XZD:
            // The sequence keeps its items and structure; free text inside that has no row is
            // replaced.
            if (sequence) {
                recurse(element, depth, Cleaning::Dummy);
                return DeidAction::Cleaned;
            }
            if (vrIs(vr, "UI")) {
                replaceUids(element);
                return DeidAction::UidReplaced;
            }
            dummy(element, depth, itemPatientId);
            return DeidAction::Dummy;
        case ProfileAction::None:
            break;
        }
        recurse(element, depth, cleaning);
        return DeidAction::Kept;
    }

    static bool isPatientIdentity(const ElementBase& element) {
        return element.groupID() == 0x0010 && (element.elementID() == 0x0010 || element.elementID() == 0x0020);
    }

    void setPseudonym(ElementBase& element, const std::string& patientId) {
        const bool isId = element.elementID() == 0x0020;
        const auto mapped = options.patients.find(patientId);
        // The caller's own mapping comes first, keyed by the trimmed original ID.
        if (mapped != options.patients.end()) {
            element.setString((isId ? mapped->second.id : mapped->second.name).c_str());
            return;
        }
        // The name is built from the same hash as the ID, so both point to one patient, and the
        // same key and ID give the same pseudonym in every run.
        const std::string id = pseudonymId(options.key, patientId);
        element.setString(isId ? id.c_str() : ("ANONYMOUS^" + id).c_str());
    }

    static void zero(ElementBase& element) {
        static const std::uint8_t none = 0;
        // The length is 0, so the byte is not part of the value; it just provides a valid address.
        element.setData(&none, 0);
        // Items are removed from the end, so the remaining ones keep their indexes.
        while (element.getSequenceCount() > 0) {
            element.removeSequence(static_cast<unsigned>(element.getSequenceCount() - 1));
        }
    }

    void dummy(ElementBase& element, int depth, const std::string& itemPatientId) {
        const char* vr = element.vrCode();
        if (element.isSequenceVR()) {
            recurse(element, depth, Cleaning::Dummy);
            return;
        }
        // This test must come before the text VRs: the name is PN and the ID is LO, and both would
        // otherwise receive kDummyText.
        if (isPatientIdentity(element)) {
            setPseudonym(element, itemPatientId);
        } else if (isTextVR(vr)) {
            element.setString(kDummyText);
        } else if (vrIs(vr, "DA")) {
            element.setString(kDummyDate);
        } else if (vrIs(vr, "TM")) {
            element.setString(kDummyTime);
        } else if (vrIs(vr, "DT")) {
            element.setString(kDummyDateTime);
        } else if (vrIs(vr, "AS")) {
            // An AS value is three digits and a unit letter, here zero years.
            element.setString("000Y");
        } else if (vrIs(vr, "DS") || vrIs(vr, "IS")) {
            element.setString("0");
        } else if (vrIs(vr, "UI")) {
            replaceUids(element);
        } else if (const int size = binarySize(vr)) {
            // One zero value is written, so an attribute with several numbers is reduced to a
            // single one.
            const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(size), 0);
            element.setData(zeros.data(), size);
        } else {
            // OB, OW, UN and the other byte VRs: zeros of the same length,
            // so that sizes other attributes give stay right.
            const std::uint32_t length = element.valueLength();
            // An empty value becomes two zero bytes, so the result is not empty and has even
            // length.
            const std::vector<std::uint8_t> zeros(length < 2 ? 2 : length, 0);
            element.setData(zeros.data(), static_cast<int>(zeros.size()));
        }
    }

    void replaceUids(ElementBase& element) {
        std::vector<std::string> values = splitValues(trimmed(element.getString()));
        // Values are mapped one by one, so a UID in a list gets the same replacement as where it
        // stands alone, and references between objects still match.
        for (std::string& value : values) {
            value = deidentifiedUid(options.key, trimmed(value));
        }
        element.setUid(joinValues(values).c_str());
    }

    void shiftDates(ElementBase& element, const char* vr) {
        std::vector<std::string> values = splitValues(trimmed(element.getString()));
        const bool dateTime = vrIs(vr, "DT");
        for (std::string& value : values) {
            const std::string text = trimmed(value);
            // An empty place in a list stays empty, so the other values keep their positions.
            if (text.empty()) {
                value = text;
                continue;
            }
            std::string shifted;
            const bool done =
                dateTime ? shiftDateTimeValue(text, dateOffset, shifted) : shiftDateValue(text, dateOffset, shifted);
            // A value that is no date cannot be moved: it is replaced.
            value = done ? shifted : (dateTime ? kDummyDateTime : kDummyDate);
        }
        element.setString(joinValues(values).c_str());
    }

    const DeidentifyOptions& options;
    DeidentifyReport& report;
    const std::string topPatientId;
    const std::string sopClassUid;
    // Declared ahead of dateOffset, whose initialiser reads it; members are initialised in the
    // order of declaration.
    const bool modifiedDates;
    const int dateOffset;
};

}  // namespace

const char* deidActionName(DeidAction action) {
    switch (action) {
    case DeidAction::Dummy: return "dummy";
    case DeidAction::Zeroed: return "zeroed";
    case DeidAction::Removed: return "removed";
    case DeidAction::Kept: return "kept";
    case DeidAction::Cleaned: return "cleaned";
    case DeidAction::UidReplaced: return "uid-replaced";
    case DeidAction::DateShifted: return "date-shifted";
    }
    return "";
}

// The new UID depends on nothing but the key and the old UID, so files handled separately still
// refer to each other as long as the key is the same. Sixteen bytes make at most 39 digits, which
// with the prefix is 44 characters, within the 64 a UID may have.
std::string deidentifiedUid(const std::string& key, const std::string& uid) {
    const Sha256Digest digest = hmacSha256(key, uid);
    std::vector<std::uint8_t> number(digest.begin(), digest.begin() + 16);
    // The bits of a version 8 (custom) UUID, as the 2.25 root expects a UUID.
    number[6] = static_cast<std::uint8_t>((number[6] & 0x0F) | 0x80);
    // Sets the two top bits to 10, the UUID variant, and keeps the other six: 0xFF becomes 0xBF.
    number[8] = static_cast<std::uint8_t>((number[8] & 0x3F) | 0x80);
    return "2.25." + decimal(std::move(number));
}

// One offset per key and patient, so the intervals between the dates of a patient are preserved.
// The label with its NUL keeps this hash apart from that of the pseudonym.
int dateOffsetDays(const std::string& key, const std::string& patientId) {
    const Sha256Digest digest = hmacSha256(key, std::string("date-offset", 12) + patientId);
    const std::uint32_t value = (static_cast<std::uint32_t>(digest[0]) << 24) |
                                (static_cast<std::uint32_t>(digest[1]) << 16) |
                                (static_cast<std::uint32_t>(digest[2]) << 8) | digest[3];
    // The result lies between 1 and 3650, so dates move by at least one day: a value of 3650 gives
    // 1, and 3649 gives 3650.
    return 1 + static_cast<int>(value % 3650);
}

DeidentifyReport deidentify(DataSet& data, const DeidentifyOptions& options) {
    // The walk changes items through the classic operations, so the
    // elements and file meta values move (no value is copied) into a
    // DicomData for it, and back whatever happens.
    DicomData staged;
    static_cast<DataSet&>(staged) = std::move(data);
    // The destructor moves the contents back on a normal return and on an exception alike.
    // moveBack is declared after staged and so is destroyed first, while staged still exists.
    struct MoveBack {
        DataSet& data;
        DicomData& staged;
        ~MoveBack() { data = std::move(static_cast<DataSet&>(staged)); }
    } moveBack{data, staged};
    return deidentify(staged, options);
}

DeidentifyReport deidentify(DicomData& data, const DeidentifyOptions& options) {
    // Both checks come before the first change, so a refused call leaves the data as it was.
    if (options.key.empty()) {
        throw Exception("de-identification: the key is empty (a secret key of the caller is required)");
    }
    checkProfileOptions(options.profile);

    DeidentifyReport report;
    // The identifiers are read before the walk, which may replace or remove them; pseudonyms and
    // date offsets must come from the original ID.
    const std::string patientId = trimmed(data.getString(0x0010, 0x0020));
    const std::string oldInstanceUid = data.search(0x0008, 0x0018) ? trimmed(data.getString(0x0008, 0x0018))
                                                                    : data.getMediaStorageSopInstanceUid();
    const std::string sopClassUid = data.search(0x0008, 0x0016) ? trimmed(data.getString(0x0008, 0x0016))
                                                                 : data.getMediaStorageSopClassUid();
    Deidentifier(options, report, patientId, sopClassUid).run(data, 0, Cleaning::None);

    const ProfileOptions& profile = options.profile;
    // The attributes that record the method are added after the walk, which would otherwise treat
    // them like the attributes of the input.
    data.addElement(textElement(0x0012, 0x0062, "YES"));
    std::string method = "Basic Application Confidentiality Profile";
    Element codes(0x0012, 0x0064);
    codes.addSequence(codeItem("113100", "Basic Application Confidentiality Profile"));
    for (const CodeEntry& entry : kOptionCodes) {
        if (profile.has(entry.option)) {
            codes.addSequence(codeItem(entry.code, entry.meaning));
            // The method attribute is multi-valued; the backslash starts a new value for each
            // chosen option, in step with the code items.
            method += '\\';
            method += entry.meaning;
        }
    }
    data.addElement(textElement(0x0012, 0x0063, method));
    data.addElement(codes);
    // checkProfileOptions has ruled out both date options together, so the order of these two
    // tests does not matter.
    const char* temporal = profile.has(ProfileOption::RetainLongFullDates)       ? "UNMODIFIED"
                           : profile.has(ProfileOption::RetainLongModifiedDates) ? "MODIFIED"
                                                                                 : "REMOVED";
    data.addElement(textElement(0x0028, 0x0303, temporal));

    // The file meta values follow the new data set; none of the original
    // writer's values stay.
    if (data.search(0x0008, 0x0016)) {
        data.setMediaStorageSopClassUid(trimmed(data.getString(0x0008, 0x0016)).c_str());
    }
    if (data.search(0x0008, 0x0018)) {
        data.setMediaStorageSopInstanceUid(trimmed(data.getString(0x0008, 0x0018)).c_str());
    } else if (!oldInstanceUid.empty()) {
        // The data set has no instance UID now, so the value from before the walk is used,
        // replaced in the way replaceUids does it unless the option retains UIDs.
        data.setMediaStorageSopInstanceUid(
            profile.has(ProfileOption::RetainUids) ? oldInstanceUid.c_str()
                                                   : deidentifiedUid(options.key, oldInstanceUid).c_str());
    }
    data.setImplementationClassUid(nullptr);
    data.setImplementationVersionName(nullptr);
    data.setSourceApplicationEntityTitle(nullptr);
    return report;
}

}  // namespace kalep
