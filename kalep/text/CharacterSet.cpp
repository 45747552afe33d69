// CharacterSet: the defined terms of (0008,0005), the code elements they
// designate, and the decoder and encoder that walk a value byte by byte,
// following escape sequences and resetting to the initial designations at
// delimiters. Each character's bytes are converted by iconv.

#include "kalep/text/CharacterSet.h"

#include "kalep/Element.h"
#include "kalep/Exception.h"
#include "kalep/Sequence.h"

#include <iconv.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

namespace kalep {

namespace {

// ---- code elements ----------------------------------------------------------

enum class Area { G0, G1 };

// The kind decides both directions: how the decoder reads bytes and how TextEncoder::bytesIn makes
// them. The first three are converted by arithmetic or tests in this code, the others through
// iconv.
enum class Coding {
    Ascii,         // ISO-IR 6 in GL
    Romaji,        // ISO-IR 14 in GL: ASCII with 05/12 YEN SIGN and 07/14 OVERLINE
    Katakana,      // ISO-IR 13 in GR
    SingleByteGR,  // a 96-character set of ISO 8859 (or TIS 620) in GR
    JisX0208,      // two bytes in GL, converted as EUC-JP code set 1
    JisX0212,      // two bytes in GL, converted as EUC-JP code set 3
    DoubleByteGR,  // two bytes in GR (KS X 1001, GB 2312)
};

struct CodeElement {
    const char* name;
    // Decides whether an escape sequence changes g0 or g1, and so whether the set is used for
    // bytes below 0x80 or from 0x80 up.
    Area area;
    Coding coding;
    const char* escape;  // the designating escape sequence, ESC included
    // Null for the three sets converted without iconv. It must not reach Converters::get then,
    // because that compares names with strcmp.
    const char* iconvName;
};

// Indexes into codeElements.
enum : int {
    // The order must match the rows of codeElements, since these values index the table. A new set
    // needs its name before CodeElementCount and its row at the same place.
    IsoIr6, IsoIr14, IsoIr13, IsoIr100, IsoIr101, IsoIr109, IsoIr110, IsoIr144, IsoIr127, IsoIr126,
    IsoIr138, IsoIr148, IsoIr203, IsoIr166, IsoIr87, IsoIr159, IsoIr149, IsoIr58, CodeElementCount
};
// Not a valid index, so a designation that may be None has to be tested before it is used on
// codeElements.
constexpr int None = -1;

const CodeElement codeElements[CodeElementCount] = {
    {"ISO-IR 6", Area::G0, Coding::Ascii, "\x1b(B", nullptr},
    {"ISO-IR 14", Area::G0, Coding::Romaji, "\x1b(J", nullptr},
    {"ISO-IR 13", Area::G1, Coding::Katakana, "\x1b)I", nullptr},
    {"ISO-IR 100", Area::G1, Coding::SingleByteGR, "\x1b-A", "ISO-8859-1"},
    {"ISO-IR 101", Area::G1, Coding::SingleByteGR, "\x1b-B", "ISO-8859-2"},
    {"ISO-IR 109", Area::G1, Coding::SingleByteGR, "\x1b-C", "ISO-8859-3"},
    {"ISO-IR 110", Area::G1, Coding::SingleByteGR, "\x1b-D", "ISO-8859-4"},
    {"ISO-IR 144", Area::G1, Coding::SingleByteGR, "\x1b-L", "ISO-8859-5"},
    {"ISO-IR 127", Area::G1, Coding::SingleByteGR, "\x1b-G", "ISO-8859-6"},
    {"ISO-IR 126", Area::G1, Coding::SingleByteGR, "\x1b-F", "ISO-8859-7"},
    {"ISO-IR 138", Area::G1, Coding::SingleByteGR, "\x1b-H", "ISO-8859-8"},
    {"ISO-IR 148", Area::G1, Coding::SingleByteGR, "\x1b-M", "ISO-8859-9"},
    {"ISO-IR 203", Area::G1, Coding::SingleByteGR, "\x1b-b", "ISO-8859-15"},
    {"ISO-IR 166", Area::G1, Coding::SingleByteGR, "\x1b-T", "TIS-620"},
    {"ISO-IR 87", Area::G0, Coding::JisX0208, "\x1b$B", "EUC-JP"},
    {"ISO-IR 159", Area::G0, Coding::JisX0212, "\x1b$(D", "EUC-JP"},
    {"ISO-IR 149", Area::G1, Coding::DoubleByteGR, "\x1b$)C", "EUC-KR"},
    {"ISO-IR 58", Area::G1, Coding::DoubleByteGR, "\x1b$)A", "GB2312"},
};

// Escape sequences accepted when decoding besides the designating ones:
// the four-byte form of the JIS X 0208 designation.
struct EscapeAlias {
    const char* escape;
    // The index in codeElements that the sequence selects, as if that set's own escape had been
    // read.
    int element;
};
const EscapeAlias escapeAliases[] = {{"\x1b$(B", IsoIr87}};

// The element must not be None. A multi-byte set is not taken as an initial set, and a space is
// not written while one is in G0.
bool isMultiByte(int element) {
    const Coding coding = codeElements[element].coding;
    return coding == Coding::JisX0208 || coding == Coding::JisX0212 || coding == Coding::DoubleByteGR;
}

// ---- defined terms ----------------------------------------------------------

enum class TermForm { Iso2022, Utf8, Gb18030, Gbk };

struct DefinedTerm {
    const char* term;
    TermForm form;
    int g0;  // the code element the term designates to G0, or None
    int g1;  // the code element the term designates to G1, or None
    // Matters for value 1 alone: a multi-byte set named there without further values still
    // switches code extensions on.
    bool extensionForm;  // an "ISO 2022" term
};

// Terms with a form other than Iso2022 designate nothing, since their encoding covers the whole
// value without escape sequences.
const DefinedTerm definedTerms[] = {
    {"ISO_IR 100", TermForm::Iso2022, IsoIr6, IsoIr100, false},
    {"ISO_IR 101", TermForm::Iso2022, IsoIr6, IsoIr101, false},
    {"ISO_IR 109", TermForm::Iso2022, IsoIr6, IsoIr109, false},
    {"ISO_IR 110", TermForm::Iso2022, IsoIr6, IsoIr110, false},
    {"ISO_IR 144", TermForm::Iso2022, IsoIr6, IsoIr144, false},
    {"ISO_IR 127", TermForm::Iso2022, IsoIr6, IsoIr127, false},
    {"ISO_IR 126", TermForm::Iso2022, IsoIr6, IsoIr126, false},
    {"ISO_IR 138", TermForm::Iso2022, IsoIr6, IsoIr138, false},
    {"ISO_IR 148", TermForm::Iso2022, IsoIr6, IsoIr148, false},
    {"ISO_IR 203", TermForm::Iso2022, IsoIr6, IsoIr203, false},
    {"ISO_IR 13", TermForm::Iso2022, IsoIr14, IsoIr13, false},
    {"ISO_IR 166", TermForm::Iso2022, IsoIr6, IsoIr166, false},
    {"ISO 2022 IR 6", TermForm::Iso2022, IsoIr6, None, true},
    {"ISO 2022 IR 100", TermForm::Iso2022, IsoIr6, IsoIr100, true},
    {"ISO 2022 IR 101", TermForm::Iso2022, IsoIr6, IsoIr101, true},
    {"ISO 2022 IR 109", TermForm::Iso2022, IsoIr6, IsoIr109, true},
    {"ISO 2022 IR 110", TermForm::Iso2022, IsoIr6, IsoIr110, true},
    {"ISO 2022 IR 144", TermForm::Iso2022, IsoIr6, IsoIr144, true},
    {"ISO 2022 IR 127", TermForm::Iso2022, IsoIr6, IsoIr127, true},
    {"ISO 2022 IR 126", TermForm::Iso2022, IsoIr6, IsoIr126, true},
    {"ISO 2022 IR 138", TermForm::Iso2022, IsoIr6, IsoIr138, true},
    {"ISO 2022 IR 148", TermForm::Iso2022, IsoIr6, IsoIr148, true},
    {"ISO 2022 IR 203", TermForm::Iso2022, IsoIr6, IsoIr203, true},
    {"ISO 2022 IR 13", TermForm::Iso2022, IsoIr14, IsoIr13, true},
    {"ISO 2022 IR 166", TermForm::Iso2022, IsoIr6, IsoIr166, true},
    {"ISO 2022 IR 87", TermForm::Iso2022, IsoIr87, None, true},
    {"ISO 2022 IR 159", TermForm::Iso2022, IsoIr159, None, true},
    {"ISO 2022 IR 149", TermForm::Iso2022, None, IsoIr149, true},
    {"ISO 2022 IR 58", TermForm::Iso2022, None, IsoIr58, true},
    {"ISO_IR 192", TermForm::Utf8, None, None, false},
    {"GB18030", TermForm::Gb18030, None, None, false},
    {"GBK", TermForm::Gbk, None, None, false},
};

// Letters and digits only, upper case: "iso-ir 100" and "ISO_IR100" both
// become "ISOIR100", so the usual misspellings still find their term.
std::string termKey(const std::string& term) {
    std::string key;
    for (const char c : term) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            key.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
    }
    return key;
}

// Looks for the exact spelling in the whole table before trying the loose keys. Null means that
// neither matched; exact is false both then and for a loose match, so the caller tests for null
// first.
const DefinedTerm* findTerm(const std::string& term, bool& exact) {
    for (const DefinedTerm& known : definedTerms) {
        if (term == known.term) {
            exact = true;
            return &known;
        }
    }
    exact = false;
    // "ISO_IR 6" is common for the default repertoire.
    const std::string key = termKey(term) == "ISOIR6" ? termKey("ISO 2022 IR 6") : termKey(term);
    for (const DefinedTerm& known : definedTerms) {
        if (key == termKey(known.term)) {
            return &known;
        }
    }
    return nullptr;
}

// Takes off spaces only, at both ends; text of nothing but spaces gives "".
std::string trimSpaces(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return "";
    }
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

// Empty parts are kept, so a part's index is its value number: "\ISO 2022 IR 87" gives an empty
// value 1 and the term as value 2.
std::vector<std::string> splitAt(const std::string& text, char delimiter) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(delimiter, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// ---- VR rules ---------------------------------------------------------------

struct Delimiters {
    bool valueDelimiter;  // "\" separates values
    bool personName;      // "^" and "=" separate components and groups
};

// The other VRs get no delimiters at all, so a backslash in them is an ordinary character and the
// value is not split.
Delimiters delimitersOf(const std::string& vr) {
    if (vr == "PN") {
        return {true, true};
    }
    static const char* const multiValued[] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS",
                                              "LO", "SH", "TM", "UC", "UI"};
    for (const char* code : multiValued) {
        if (vr == code) {
            return {true, false};
        }
    }
    return {false, false};
}

// Takes a byte or an ASCII code point: 0x5C is "\", 0x5E is "^" and 0x3D is "=". In a two-byte set
// the same bytes can be half of a character, so the decoder asks only for single-byte sets.
bool isDelimiter(unsigned byte, const Delimiters& delimiters) {
    return (delimiters.valueDelimiter && byte == 0x5C) ||
           (delimiters.personName && (byte == 0x5E || byte == 0x3D));
}

// ---- UTF-8 ------------------------------------------------------------------

void appendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        // U+FF71 comes through here and becomes EF BD B1: the top four bits, then two groups of
        // six. The code point is not checked, so callers must pass one that is at most U+10FFFF.
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

// U+FFFD in UTF-8, put in the text for bytes that cannot be decoded.
const char* const replacementCharacter = "\xEF\xBF\xBD";

// Reads one UTF-8 character at bytes[position]. Returns the number of bytes
// it takes; on malformed input returns 0 and sets consumed to the length of
// the maximal invalid subpart (at least 1), so that one U+FFFD replaces it.
std::size_t readUtf8(const std::uint8_t* bytes, std::size_t count, std::size_t position,
                     std::uint32_t& codePoint, std::size_t& consumed) {
    const unsigned lead = bytes[position];
    // Set before any test, so that a caller that adds consumed to its position moves on even when
    // the first byte is malformed.
    consumed = 1;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    std::size_t length;
    // The bounds for the next byte. Some lead bytes narrow them for the second byte, and the loop
    // widens them again for the rest.
    unsigned low = 0x80;
    unsigned high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (position + k >= count) {
            // The input ends inside the character. All bytes up to the end were valid so far,
            // which lets decodeUtf8 report a cut character and not an invalid one.
            consumed = k;
            return 0;
        }
        const unsigned next = bytes[position + k];
        if (next < low || next > high) {
            // The offending byte is not counted, so it is read again as a possible start: E3 81 41
            // consumes two bytes, and the 41 is then read as "A".
            consumed = k;
            return 0;
        }
        low = 0x80;
        high = 0xBF;
        // Each further byte adds six bits: E3 81 82 goes from 0x3 to 0xC1 to 0x3042.
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    consumed = length;
    return length;
}

// Control characters below 0x20 and DEL are given by number with empty quotes, so that they do not
// get into the message raw.
std::string describeCharacter(std::uint32_t codePoint) {
    std::string printable;
    if (codePoint >= 0x20 && codePoint != 0x7F) {
        appendUtf8(printable, codePoint);
    }
    return formatString("U+%04X \"%s\"", static_cast<unsigned>(codePoint), printable.c_str());
}

// ---- iconv ------------------------------------------------------------------

// An iconv conversion descriptor, closed on destruction.
class Iconv {
public:
    // A failed open does not throw; isOpen tells it, and convert must not be called then.
    Iconv(const char* to, const char* from) : handle(iconv_open(to, from)) {}
    ~Iconv() {
        // A failed open leaves no descriptor to close.
        if (isOpen()) {
            iconv_close(handle);
        }
    }
    // Copies would close the same descriptor twice.
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    bool isOpen() const { return handle != reinterpret_cast<iconv_t>(-1); }

    // Converts as much of the input as it can, appending to out. Returns the
    // bytes consumed; error is 0 when all of it converted, else EILSEQ (an
    // invalid sequence at the returned position) or EINVAL (a sequence cut
    // short by the end of the input).
    std::size_t convert(const char* input, std::size_t count, std::string& out, int& error) {
        // Puts the descriptor back in its initial state, since it is reused and an earlier call
        // may have stopped in the middle of a sequence.
        iconv(handle, nullptr, nullptr, nullptr, nullptr);
        // iconv takes a non-const pointer for its input but does not write through it.
        char* in = const_cast<char*>(input);
        std::size_t inLeft = count;
        error = 0;
        char buffer[256];
        while (inLeft > 0) {
            char* outPointer = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t result = iconv(handle, &in, &inLeft, &outPointer, &outLeft);
            // Appended before the result is looked at, so what was converted ahead of an error is
            // kept. TextDecoder::decodeWhole relies on this to carry on after a bad byte.
            out.append(buffer, static_cast<std::size_t>(outPointer - buffer));
            if (result == static_cast<std::size_t>(-1)) {
                if (errno == E2BIG) {
                    // The buffer is full but the input is fine, so the rest is converted in the
                    // next round.
                    continue;
                }
                error = errno == EINVAL ? EINVAL : EILSEQ;
                break;
            }
        }
        // Flush any shift state into the output.
        char* outPointer = buffer;
        std::size_t outLeft = sizeof buffer;
        iconv(handle, nullptr, nullptr, &outPointer, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPointer - buffer));
        // iconv has moved inLeft down to the bytes it did not take, so on an error this is the
        // position of the bad sequence.
        return count - inLeft;
    }

private:
    iconv_t handle;
};

// The converters one decode or encode call needs, opened on first use.
class Converters {
public:
    // The direction holds for all converters of the object: true converts from a charset to UTF-8
    // for decoding, false from UTF-8 to a charset for encoding.
    explicit Converters(bool toUtf8) : toUtf8(toUtf8) {}

    // Null when iconv cannot open the conversion. The failed entry stays in the list, so it is not
    // tried again for each character.
    Iconv* get(const char* charset) {
        for (auto& entry : open) {
            if (std::strcmp(entry.first, charset) == 0) {
                return entry.second->isOpen() ? entry.second.get() : nullptr;
            }
        }
        open.emplace_back(charset, toUtf8 ? std::make_unique<Iconv>("UTF-8", charset)
                                          : std::make_unique<Iconv>(charset, "UTF-8"));
        return open.back().second->isOpen() ? open.back().second.get() : nullptr;
    }

private:
    bool toUtf8;
    // The names are kept as pointers, so they must outlive the object; callers pass literals or
    // names from codeElements. The converters are held by pointer so that those given out stay
    // valid when the list grows.
    std::vector<std::pair<const char*, std::unique_ptr<Iconv>>> open;
};

// Converts one whole character; false when the converter rejects it.
bool convertCharacter(Iconv* converter, const char* bytes, std::size_t count, std::string& out) {
    // A null converter counts as a rejection, so callers need no test of their own for a charset
    // that iconv does not have.
    if (converter == nullptr) {
        return false;
    }
    // Converted into a separate string first, so that a rejected character leaves nothing half
    // written in out.
    std::string converted;
    int error = 0;
    const std::size_t used = converter->convert(bytes, count, converted, error);
    if (error != 0 || used != count) {
        return false;
    }
    out += converted;
    return true;
}

}  // namespace

// ---- CharacterSet -----------------------------------------------------------

CharacterSet::CharacterSet() : initialG0(IsoIr6), initialG1(None), available{IsoIr6} {}

// Reads the backslash-separated terms in order. Value 1 sets the initial designations, and each
// term adds its code elements to available, in the order in which the encoder later tries them.
// Bad terms do not throw; they are noted in termProblems.
CharacterSet::CharacterSet(const std::string& specificCharacterSet)
    : CharacterSet() {
    std::string value = specificCharacterSet;
    while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) {
        value.pop_back();
    }
    // Kept as written apart from the padding at the end, because getName gives it back.
    declared = value;
    if (value.empty()) {
        return;
    }
    const std::vector<std::string> terms = splitAt(value, '\\');
    // A second value is enough, even beside an empty first one: "\ISO 2022 IR 87" allows escape
    // sequences.
    extensions = terms.size() > 1;
    // Drops the set the default constructor put there, so that available lists only what the terms
    // declare, in their order.
    available.clear();
    initialG0 = IsoIr6;
    initialG1 = None;

    for (std::size_t index = 0; index < terms.size(); ++index) {
        const std::string term = trimSpaces(terms[index]);
        if (term.empty()) {
            if (index == 0) {
                available.push_back(IsoIr6);  // empty value 1: the default repertoire
            }
            continue;
        }
        bool exact = false;
        const DefinedTerm* known = findTerm(term, exact);
        if (known == nullptr) {
            if (index == 0) {
                // As pydicom does, an unknown value 1 is read as Latin
                // alphabet No. 1; the values it decodes are marked as
                // guessed, and encoding into it takes ASCII only.
                initialG1 = IsoIr100;
                available.push_back(IsoIr6);
                guessed = true;
                termProblems.push_back({TextProblem::UnknownTerm, 0,
                                        formatString("未知の文字集合 \"%s\" は ISO_IR 100 として読みます", term.c_str())});
            } else {
                termProblems.push_back({TextProblem::UnknownTerm, 0,
                                        formatString("未知の文字集合 \"%s\" は無視します", term.c_str())});
            }
            continue;
        }
        if (!exact) {
            termProblems.push_back({TextProblem::NonStandardTerm, 0,
                                    formatString("文字集合 \"%s\" を \"%s\" として読みます", term.c_str(), known->term)});
        }
        // UTF-8, GB18030 and GBK cover the whole value and cannot be mixed with designated sets:
        // as value 1 such a term settles everything, and as a later value it is only reported.
        if (known->form != TermForm::Iso2022) {
            if (index == 0) {
                form = known->form == TermForm::Utf8      ? Form::Utf8
                       : known->form == TermForm::Gb18030 ? Form::Gb18030
                                                          : Form::Gbk;
                // Undoes what several values had switched on, since escape sequences have no place
                // in these encodings.
                extensions = false;
                available.clear();
                for (std::size_t rest = 1; rest < terms.size(); ++rest) {
                    termProblems.push_back({TextProblem::NonStandardTerm, 0,
                                            formatString("\"%s\" とは併用できない文字集合 \"%s\" は無視します",
                                                         known->term, trimSpaces(terms[rest]).c_str())});
                }
                return;
            }
            termProblems.push_back({TextProblem::NonStandardTerm, 0,
                                    formatString("\"%s\" は第 1 値でなければ使えないため無視します", known->term)});
            continue;
        }
        if (index == 0) {
            // A multi-byte set alone ("ISO 2022 IR 87") is read as value 2
            // after an empty value 1.
            extensions = extensions || (known->extensionForm && (known->g0 == None || isMultiByte(known->g0)));
            // Value 1 sets the initial designations; a multi-byte set cannot
            // be initial, so then the default repertoire is.
            if (known->g0 != None && !isMultiByte(known->g0)) {
                initialG0 = known->g0;
            }
            // A double-byte set is declared but not initial: "ISO 2022 IR 149" as value 1 leaves
            // initialG1 at None, so its escape has to come before its characters.
            if (known->g1 != None && !isMultiByte(known->g1)) {
                initialG1 = known->g1;
            }
            // The default repertoire serves as G0 here although no term named it, so it has to be
            // listed too: "ISO 2022 IR 87" alone gives available IsoIr6, IsoIr87.
            if (initialG0 == IsoIr6 && (known->g0 == None || isMultiByte(known->g0))) {
                available.push_back(IsoIr6);
            }
        }
        // Adds each set once: "ISO 2022 IR 13\ISO 2022 IR 87" gives IsoIr14, IsoIr13, IsoIr87,
        // with the first two as the initial G0 and G1.
        for (const int element : {known->g0, known->g1}) {
            if (element != None) {
                bool listed = false;
                for (const int present : available) {
                    listed = listed || present == element;
                }
                if (!listed) {
                    available.push_back(element);
                }
            }
        }
    }
    if (available.empty()) {
        available.push_back(IsoIr6);
    }
}

CharacterSet CharacterSet::utf8() { return CharacterSet("ISO_IR 192"); }

// The item's own element replaces the enclosing set entirely. Only its absence inherits; an
// element that is there but empty gives the default repertoire.
CharacterSet CharacterSet::of(const DataSet& item, const CharacterSet& enclosing) {
    const auto* element = static_cast<const ElementBase*>(item.find(Tag(0x0008, 0x0005)));
    if (element == nullptr) {
        return enclosing;
    }
    std::string value(static_cast<std::size_t>(element->length() > 0 ? element->length() : 0), '\0');
    const int read = element->getPart(&value[0], 0, static_cast<int>(value.size()));
    // Cut to the bytes delivered, so a short read leaves no 0x00 filler in the terms. A read that
    // gives nothing ends as an empty value.
    value.resize(static_cast<std::size_t>(read > 0 ? read : 0));
    return CharacterSet(value);
}

std::string CharacterSet::getName() const { return declared.empty() ? std::string("ISO_IR 6") : declared; }

// The count of available sets matters because "\ISO 2022 IR 87" starts with the same initial sets
// as the default but can switch to another.
bool CharacterSet::isDefault() const {
    return form == Form::Iso2022 && !guessed && initialG0 == IsoIr6 && initialG1 == None && available.size() == 1;
}

bool CharacterSet::isUtf8() const { return form == Form::Utf8; }

// ---- decoding ---------------------------------------------------------------

class TextDecoder {
public:
    // Refers to the set and the bytes without copying them, so both must outlive the decoder.
    TextDecoder(const CharacterSet& set, const std::uint8_t* bytes, std::size_t count, const std::string& vr)
        : set(set), bytes(bytes), count(count), delimiters(delimitersOf(vr)), converters(true) {}

    // Decodes by the form of the set and then lets finish split the text into values. The result
    // is moved out, so an object serves for one run.
    DecodedText run() {
        switch (set.form) {
        case CharacterSet::Form::Utf8:
            decodeUtf8();
            break;
        case CharacterSet::Form::Gb18030:
            decodeWhole("GB18030");
            break;
        case CharacterSet::Form::Gbk:
            decodeWhole("GBK");
            break;
        case CharacterSet::Form::Iso2022:
            decodeIso2022();
            break;
        }
        finish();
        return std::move(result);
    }

private:
    // Every loss of content goes through here: it puts one U+FFFD in the text, marks the result
    // incomplete and records the byte offset, counted from 0 in the undecoded value.
    void replace(std::size_t offset, TextProblem::Kind kind, const char* what) {
        result.text += replacementCharacter;
        result.complete = false;
        result.problems.push_back({kind, offset, formatString("%zu バイト目: %s", offset, what)});
    }

    void decodeUtf8() {
        std::size_t position = 0;
        while (position < count) {
            std::uint32_t codePoint = 0;
            std::size_t consumed = 0;
            if (readUtf8(bytes, count, position, codePoint, consumed) != 0) {
                // The bytes were just checked as UTF-8, so they are copied unchanged.
                result.text.append(reinterpret_cast<const char*>(bytes + position), consumed);
            } else if (position + consumed >= count && bytes[position] >= 0xC2 && bytes[position] <= 0xF4) {
                // Reached when a possible lead byte has only valid bytes after it up to the end of
                // the value; an 0x80 at the end counts as invalid instead.
                replace(position, TextProblem::TruncatedCharacter, "途中で切れた UTF-8 文字");
            } else {
                replace(position, TextProblem::InvalidBytes, "UTF-8 として不正なバイト");
            }
            position += consumed;
        }
    }

    // GB18030 and GBK need no code extensions: iconv takes the value whole,
    // and a byte it rejects becomes U+FFFD.
    void decodeWhole(const char* charset) {
        Iconv* converter = converters.get(charset);
        std::size_t position = 0;
        while (position < count) {
            // Without a converter the whole rest of the value becomes a single U+FFFD.
            if (converter == nullptr) {
                replace(position, TextProblem::InvalidBytes, "変換器がありません");
                return;
            }
            int error = 0;
            position += converter->convert(reinterpret_cast<const char*>(bytes + position), count - position,
                                           result.text, error);
            if (error == EINVAL) {
                replace(position, TextProblem::TruncatedCharacter, "途中で切れた文字");
                // The bytes of the cut character are the last ones, so nothing is left to read.
                return;
            }
            if (error != 0) {
                replace(position, TextProblem::InvalidBytes, "文字として不正なバイト");
                // Skips one byte and starts again at the next, which finds the following character
                // boundary as early as possible.
                ++position;
            }
        }
    }

    // lastG1 is left alone on purpose, because decodeGR falls back to it after a delimiter has
    // cleared g1.
    void reset() {
        g0 = set.initialG0;
        g1 = set.initialG1;
    }

    bool isDeclared(int element) const {
        for (const int present : set.available) {
            if (present == element) {
                return true;
            }
        }
        return false;
    }

    // Reads the escape sequence at position; returns its length.
    std::size_t escape(std::size_t position) {
        // The shape is ESC, any number of bytes 0x20 to 0x2F, then a final byte 0x30 to 0x7E: 1B
        // 24 29 43 has two bytes between and is four long.
        std::size_t end = position + 1;
        while (end < count && bytes[end] >= 0x20 && bytes[end] <= 0x2F) {
            ++end;
        }
        const bool complete = end < count && bytes[end] >= 0x30 && bytes[end] <= 0x7E;
        // Without a valid final byte only the ESC itself is taken, and the bytes after it are read
        // as text.
        const std::size_t length = complete ? end + 1 - position : 1;
        const std::string sequence(reinterpret_cast<const char*>(bytes + position), length);
        int element = None;
        for (int id = 0; id < CodeElementCount && element == None; ++id) {
            if (sequence == codeElements[id].escape) {
                element = id;
            }
        }
        for (const EscapeAlias& alias : escapeAliases) {
            if (element == None && sequence == alias.escape) {
                element = alias.element;
            }
        }
        // An unknown sequence is replaced as a whole and leaves g0 and g1 as they were.
        if (element == None) {
            replace(position, TextProblem::UnknownEscape, "未知のエスケープシーケンス");
            return length;
        }
        // The switch is still carried out; the problem is recorded, but the result is not marked
        // incomplete because no character is lost.
        if (!isDeclared(element)) {
            result.problems.push_back({TextProblem::UndeclaredCodeElement, position,
                                       formatString("%zu バイト目: (0008,0005) にない %s への切替", position,
                                                    codeElements[element].name)});
        }
        if (codeElements[element].area == Area::G0) {
            g0 = element;
        } else {
            g1 = element;
            lastG1 = element;
        }
        return length;
    }

    void decodeIso2022() {
        reset();
        // Starts equal to the initial G1, so the fallback in decodeGR has a set only if one was
        // initial or has been designated.
        lastG1 = g1;
        std::size_t position = 0;
        while (position < count) {
            const unsigned byte = bytes[position];
            // Must come before the control character test, which 0x1B would also meet.
            if (byte == 0x1B) {
                position += escape(position);
            } else if (byte < 0x20 || byte == 0x7F) {
                // Control characters end a line: back to the initial sets.
                result.text.push_back(static_cast<char>(byte));
                reset();
                ++position;
            } else if (byte == 0x20) {
                // Taken as a space whatever set is in G0, because two-byte characters use only
                // 0x21 to 0x7E. It does not reset the designations.
                result.text.push_back(' ');
                ++position;
            } else if (byte < 0x80) {
                position += decodeGL(position);
            } else {
                position += decodeGR(position);
            }
        }
    }

    std::size_t decodeGL(std::size_t position) {
        const unsigned byte = bytes[position];
        // g0 is a valid index here: it starts as an initial G0 set, and escape changes it only to
        // an element it has found.
        const Coding coding = codeElements[g0].coding;
        if (coding == Coding::JisX0208 || coding == Coding::JisX0212) {
            // Delimiters are not recognised here: 05/12 or 03/13 may be the
            // second byte of a two-byte character.
            if (position + 1 >= count || bytes[position + 1] < 0x21 || bytes[position + 1] > 0x7E) {
                replace(position, TextProblem::TruncatedCharacter, "途中で切れた 2 バイト文字");
                // Only one byte is taken, so an ESC or control character that follows still does
                // its work.
                return 1;
            }
            char euc[3];
            std::size_t length = 0;
            if (coding == Coding::JisX0212) {
                // EUC-JP marks a character of JIS X 0212 with 0x8F in front.
                euc[length++] = static_cast<char>(0x8F);
            }
            // Setting the top bit turns the 7-bit pair into its EUC-JP form: 3B 33 becomes BB B3,
            // the character 山.
            euc[length++] = static_cast<char>(byte | 0x80);
            euc[length++] = static_cast<char>(bytes[position + 1] | 0x80);
            if (!convertCharacter(converters.get(codeElements[g0].iconvName), euc, length, result.text)) {
                replace(position, TextProblem::InvalidBytes,
                        formatString("%s にない文字", codeElements[g0].name).c_str());
            }
            // The pair was well formed, so both bytes are used up even if the converter did not
            // know the character.
            return 2;
        }
        // Where a backslash separates values, 0x5C stays a backslash so that finish can split
        // there; elsewhere it is the yen sign of this set.
        if (coding == Coding::Romaji && byte == 0x5C && !delimiters.valueDelimiter) {
            appendUtf8(result.text, 0x00A5);  // YEN SIGN
            return 1;
        }
        if (coding == Coding::Romaji && byte == 0x7E) {
            appendUtf8(result.text, 0x203E);  // OVERLINE
            return 1;
        }
        result.text.push_back(static_cast<char>(byte));
        // Reached only in a single-byte G0, where the byte really is a delimiter. What follows
        // starts again from the initial sets.
        if (isDelimiter(byte, delimiters)) {
            reset();
        }
        return 1;
    }

    std::size_t decodeGR(std::size_t position) {
        const unsigned byte = bytes[position];
        // A value that designates a G1 set once and then uses it after a
        // delimiter, where strictly it would be undefined, still has one
        // meaning: the set last designated.
        const int element = g1 != None ? g1 : lastG1;
        // Reported once for each value; the later bytes read this way add no further problem.
        if (g1 == None && element != None && !noted) {
            noted = true;
            result.problems.push_back({TextProblem::RepeatedDesignation, position,
                                       formatString("%zu バイト目: 区切りの後も %s として読みます", position,
                                                    codeElements[element].name)});
        }
        // No G1 set is initial and none was designated before this byte, so it has no meaning.
        if (element == None) {
            replace(position, TextProblem::InvalidBytes,
                    formatString("%s にないバイト 0x%02X", set.getName().c_str(), byte).c_str());
            return 1;
        }
        const CodeElement& code = codeElements[element];
        if (code.coding == Coding::Katakana) {
            if (byte >= 0xA1 && byte <= 0xDF) {
                // The set lies in one run in Unicode: byte 0xB1 becomes U+FF71.
                appendUtf8(result.text, 0xFF61 + (byte - 0xA1));
            } else {
                replace(position, TextProblem::InvalidBytes, "ISO-IR 13 にないバイト");
            }
            return 1;
        }
        if (code.coding == Coding::SingleByteGR) {
            const char single = static_cast<char>(byte);
            if (!convertCharacter(converters.get(code.iconvName), &single, 1, result.text)) {
                replace(position, TextProblem::InvalidBytes, formatString("%s にない文字", code.name).c_str());
            }
            return 1;
        }
        // Two bytes in GR.
        if (position + 1 >= count || bytes[position + 1] < 0xA1 || bytes[position + 1] == 0xFF) {
            replace(position, TextProblem::TruncatedCharacter, "途中で切れた 2 バイト文字");
            // The second byte has to be 0xA1 to 0xFE. If it is not, it is left to be read on its
            // own.
            return 1;
        }
        const char pair[2] = {static_cast<char>(byte), static_cast<char>(bytes[position + 1])};
        // A first byte from 0x80 to 0xA0 cannot start a pair, so it is refused before the
        // converter sees it; the two bytes are replaced together.
        if (byte < 0xA1 || byte == 0xFF ||
            !convertCharacter(converters.get(code.iconvName), pair, 2, result.text)) {
            replace(position, TextProblem::InvalidBytes, formatString("%s にない文字", code.name).c_str());
        }
        return 2;
    }

    void finish() {
        if (set.guessed) {
            bool affected = false;
            // Only bytes from 0x80 up depend on the guessed set. A value of plain ASCII reads the
            // same, so it is not marked.
            for (std::size_t position = 0; position < count && !affected; ++position) {
                affected = bytes[position] >= 0x80;
            }
            if (affected) {
                result.complete = false;
                // Put in front, so that the cause is listed before the problems of single bytes.
                result.problems.insert(result.problems.begin(), set.termProblems.begin(), set.termProblems.end());
            }
        }
        std::string& text = result.text;
        while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) {
            text.pop_back();
        }
        // A value of nothing but padding gives empty text and no values, not one empty value.
        if (text.empty()) {
            return;
        }
        if (!delimiters.valueDelimiter) {
            result.values.push_back(text);
            return;
        }
        // Split after decoding because 0x5C can be the second byte of a two-byte character, while
        // in UTF-8 it is only ever a backslash. Empty values between delimiters are kept. "A \B "
        // gives the text "A \B" and the values "A" and "B".
        for (std::string& value : splitAt(text, '\\')) {
            while (!value.empty() && value.back() == ' ') {
                value.pop_back();
            }
            result.values.push_back(std::move(value));
        }
    }

    const CharacterSet& set;
    const std::uint8_t* bytes;
    std::size_t count;
    Delimiters delimiters;
    Converters converters;
    int g0 = IsoIr6;
    int g1 = None;
    // The set last designated to G1, or the initial one; unlike g1 it survives a reset.
    int lastG1 = None;
    bool noted = false;  // RepeatedDesignation reported
    DecodedText result;
};

// Each call has its own decoder with its own converters and designations, so nothing carries over
// from one value to the next.
DecodedText CharacterSet::decode(const void* bytes, std::size_t count, const std::string& vr) const {
    return TextDecoder(*this, static_cast<const std::uint8_t*>(bytes), count, vr).run();
}

DecodedText CharacterSet::decode(const std::string& bytes, const std::string& vr) const {
    return decode(bytes.data(), bytes.size(), vr);
}

// ---- encoding ---------------------------------------------------------------

class TextEncoder {
public:
    TextEncoder(const CharacterSet& set, const std::string& text, const std::string& vr)
        : set(set), text(text), delimiters(delimitersOf(vr)), converters(false) {}

    std::string run() {
        // Runs for every form, so malformed UTF-8, ESC and 0x00 are refused even where the text is
        // then returned unchanged.
        const std::vector<std::uint32_t> characters = codePoints();
        switch (set.form) {
        case CharacterSet::Form::Utf8:
            return text;
        case CharacterSet::Form::Gb18030:
            return encodeWhole("GB18030", characters);
        case CharacterSet::Form::Gbk:
            return encodeWhole("GBK", characters);
        case CharacterSet::Form::Iso2022:
            break;
        }
        g0 = set.initialG0;
        g1 = set.initialG1;
        for (const std::uint32_t character : characters) {
            encodeIso2022(character);
        }
        // Leaves the value in its initial state. With "\ISO 2022 IR 87" the text 山田 becomes ESC
        // $B, 3B 33 45 44 and ESC (B, ten bytes in all.
        restore();
        return out;
    }

private:
    // Does not return, which is why callers have no code after it for a character without bytes.
    [[noreturn]] void unrepresentable(std::uint32_t character) const {
        throw Exception(formatString("CharacterSet.encode(): 文字 %s は文字集合 \"%s\" で表せません",
                                     describeCharacter(character).c_str(), set.getName().c_str()))
            .setCode(Errc::CannotEncode,
                     "the character " + describeCharacter(character) + " is not in the character set \"" +
                         set.getName() + "\"");
    }

    // Turns the text into code points and throws at the first malformed byte; nothing is replaced
    // by U+FFFD as it is in decoding.
    std::vector<std::uint32_t> codePoints() const {
        std::vector<std::uint32_t> characters;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        std::size_t position = 0;
        while (position < text.size()) {
            std::uint32_t character = 0;
            std::size_t consumed = 0;
            if (readUtf8(bytes, text.size(), position, character, consumed) == 0) {
                throw Exception(formatString("CharacterSet.encode(): %zu バイト目が UTF-8 として不正です", position))
                    .setCode(Errc::CannotEncode, "the text is not valid UTF-8 at byte " + std::to_string(position));
            }
            if (character == 0x1B || character == 0) {
                // A raw ESC would be read back as an escape sequence, a 0x00
                // as the end of the text.
                unrepresentable(character);
            }
            characters.push_back(character);
            position += consumed;
        }
        return characters;
    }

    // Goes character by character, not over the whole text, so that the exception can name the
    // character that failed.
    std::string encodeWhole(const char* charset, const std::vector<std::uint32_t>& characters) {
        Iconv* converter = converters.get(charset);
        std::string utf8;
        for (const std::uint32_t character : characters) {
            utf8.clear();
            appendUtf8(utf8, character);
            if (!convertCharacter(converter, utf8.data(), utf8.size(), out)) {
                unrepresentable(character);
            }
        }
        return out;
    }

    // Back to the initial designations, as every delimiter, control
    // character and the value end require.
    void restore() {
        // Writes an escape only if the set has changed, so text within the initial sets carries
        // none.
        if (g0 != set.initialG0) {
            out += codeElements[set.initialG0].escape;
            g0 = set.initialG0;
        }
        if (g1 != set.initialG1) {
            // With no initial G1 there is nothing to designate, only the record to clear. The next
            // G1 character then gets a new escape: with "ISO 2022 IR 149" each name component in
            // Hangul starts with its own.
            if (set.initialG1 != None) {
                out += codeElements[set.initialG1].escape;
            }
            g1 = set.initialG1;
        }
    }

    // The bytes of character in code element id, or false.
    bool bytesIn(int id, std::uint32_t character, std::string& bytes) {
        // id must not be None. The method only tries a set; it changes no designation and writes
        // nothing to out.
        const CodeElement& code = codeElements[id];
        bytes.clear();
        switch (code.coding) {
        case Coding::Ascii:
            if (character < 0x80) {
                bytes.push_back(static_cast<char>(character));
                return true;
            }
            return false;
        case Coding::Romaji:
            // 0x5C and 0x7E mean the yen sign and the overline in this set, so a backslash or
            // tilde has no bytes here and needs another set.
            if (character < 0x80 && character != 0x5C && character != 0x7E) {
                bytes.push_back(static_cast<char>(character));
                return true;
            }
            if (character == 0x00A5 && !delimiters.valueDelimiter) {
                // Refused where a backslash separates values, since the byte would be read back as
                // a separator.
                bytes.push_back('\x5C');
                return true;
            }
            if (character == 0x203E) {
                bytes.push_back('\x7E');
                return true;
            }
            return false;
        case Coding::Katakana:
            if (character >= 0xFF61 && character <= 0xFF9F) {
                bytes.push_back(static_cast<char>(0xA1 + (character - 0xFF61)));
                return true;
            }
            return false;
        default:
            break;
        }
        // ASCII belongs to the G0 sets above; the sets below are used only for other characters.
        if (character < 0x80) {
            return false;
        }
        std::string utf8;
        appendUtf8(utf8, character);
        std::string converted;
        if (!convertCharacter(converters.get(code.iconvName), utf8.data(), utf8.size(), converted)) {
            return false;
        }
        const auto at = [&converted](std::size_t index) { return static_cast<unsigned char>(converted[index]); };
        const auto isGR = [](unsigned byte) { return byte >= 0xA1 && byte <= 0xFE; };
        switch (code.coding) {
        case Coding::SingleByteGR:
            // 08/00..09/15 included, so that what the decoder passes through
            // (C1 controls, as iconv reads them) can be written back.
            if (converted.size() == 1 && at(0) >= 0x80) {
                bytes = converted;
                return true;
            }
            return false;
        case Coding::JisX0208:
            // The size and the range leave out the other EUC-JP forms, which are three bytes long
            // or start with 0x8E. Clearing the top bits undoes the decoder's step: BB B3 becomes
            // 3B 33.
            if (converted.size() == 2 && isGR(at(0)) && isGR(at(1))) {
                bytes.push_back(static_cast<char>(at(0) & 0x7F));
                bytes.push_back(static_cast<char>(at(1) & 0x7F));
                return true;
            }
            return false;
        case Coding::JisX0212:
            // Only the form with 0x8F in front belongs to this set; the mark itself is not
            // written.
            if (converted.size() == 3 && at(0) == 0x8F && isGR(at(1)) && isGR(at(2))) {
                bytes.push_back(static_cast<char>(at(1) & 0x7F));
                bytes.push_back(static_cast<char>(at(2) & 0x7F));
                return true;
            }
            return false;
        case Coding::DoubleByteGR:
            // The EUC form already has its top bits set, so the pair is written as it is.
            if (converted.size() == 2 && isGR(at(0)) && isGR(at(1))) {
                bytes = converted;
                return true;
            }
            return false;
        default:
            return false;
        }
    }

    void encodeIso2022(std::uint32_t character) {
        if (character < 0x20 || character == 0x7F ||
            (character < 0x80 && isDelimiter(character, delimiters))) {
            // The sets are restored before the character is written, so the delimiter stands in
            // the initial G0, and the encoder's state matches the decoder's reset after it.
            restore();
            out.push_back(static_cast<char>(character));
            return;
        }
        if (character == 0x20) {
            // SPACE is written in a single-byte G0.
            if (isMultiByte(g0)) {
                // Only G0 changes. A G1 set stays designated across the space, as it does in the
                // decoder.
                out += codeElements[set.initialG0].escape;
                g0 = set.initialG0;
            }
            out.push_back(' ');
            return;
        }
        std::string bytes;
        // The sets already in place come first, so a run of characters from one set needs a single
        // escape. A guessed set is left out of G1 because its meaning is uncertain.
        if (bytesIn(g0, character, bytes) || (g1 != None && !set.guessed && bytesIn(g1, character, bytes))) {
            out += bytes;
            return;
        }
        if (!set.guessed || character < 0x80) {
            // Tries the declared sets in the order of their terms, so a character found in several
            // takes the one declared first.
            for (const int id : set.available) {
                if ((id == g0 || id == g1) || !bytesIn(id, character, bytes)) {
                    continue;
                }
                // Without code extensions no escape may be written, which leaves only the initial
                // sets.
                if (!set.extensions && id != set.initialG0 && id != set.initialG1) {
                    continue;
                }
                // The escape goes ahead of the bytes, and the record of G0 or G1 follows it, so
                // the next character of the same set needs no escape.
                out += codeElements[id].escape;
                (codeElements[id].area == Area::G0 ? g0 : g1) = id;
                out += bytes;
                return;
            }
        }
        // Also reached at once for a character beyond ASCII in a guessed set, since no declared
        // set is tried for it.
        unrepresentable(character);
    }

    const CharacterSet& set;
    const std::string& text;
    Delimiters delimiters;
    Converters converters;
    int g0 = IsoIr6;
    int g1 = None;
    std::string out;
};

// Throws kalep::Exception when a character cannot be written, so the caller gets either the whole
// value or nothing.
std::string CharacterSet::encode(const std::string& utf8, const std::string& vr) const {
    return TextEncoder(*this, utf8, vr).run();
}

}  // namespace kalep
