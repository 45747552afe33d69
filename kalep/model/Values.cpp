// Parsing and formatting of person names, dates and times.

#include "kalep/model/Values.h"

#include <cctype>
#include <cstdio>

namespace kalep {

namespace {

// The result has at least one part: empty text gives one empty part, and a delimiter at the end
// gives a last empty part. "A==C" split at '=' gives "A", "" and "C", so positions are kept.
std::vector<std::string> split(std::string_view text, char delimiter) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t stop = text.find(delimiter, start);
        parts.emplace_back(text.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start));
        if (stop == std::string_view::npos) {
            return parts;
        }
        start = stop + 1;
    }
}

// Digits at [at, at + count) as a number, or -1 when they are not all digits.
int digits(std::string_view text, std::size_t at, std::size_t count) {
    // A field that runs past the end counts as not being digits, so callers may ask for fields of
    // short text without checking its size first.
    if (at + count > text.size()) {
        return -1;
    }
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        // The cast is needed because isdigit is undefined for a negative char, which a byte of a
        // UTF-8 character can be.
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return -1;
        }
        // Callers ask for at most six digits, so the number stays below 1000000 and cannot
        // overflow int.
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, since it indexes the table. Callers test that earlier in the same
// condition.
int daysIn(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// Strips spaces and 0x00 at the end but only spaces at the front. The result is a view into the
// caller's characters, not a copy.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return text;
}

}  // namespace

PersonName PersonName::parse(std::string_view text) {
    PersonName name;
    std::vector<std::string> groups = split(trimmed(text), '=');
    // Groups past the third are dropped, and groups not given stay empty because groups_ starts
    // with three empty strings.
    for (std::size_t i = 0; i < 3 && i < groups.size(); ++i) {
        name.groups_[i] = groups[i];
    }
    return name;
}

// Splits the group anew on each call. A group or component that is not there gives "" and is no
// error.
std::string PersonName::component(std::size_t group, std::size_t index) const {
    if (group >= 3) {
        return {};
    }
    const std::vector<std::string> parts = split(groups_[group], '^');
    return index < parts.size() ? parts[index] : std::string();
}

std::string PersonName::toString() const {
    // Only empty groups at the end go; the first group is written even when empty. Groups "A", "",
    // "C" give "A==C", and "A", "", "" give "A".
    std::size_t last = 3;
    while (last > 1 && groups_[last - 1].empty()) --last;
    std::string text = groups_[0];
    for (std::size_t i = 1; i < last; ++i) text += "=" + groups_[i];
    return text;
}

std::optional<Date> Date::parse(std::string_view text) {
    text = trimmed(text);
    Date date;
    if (text.size() == 8) {
        date = {digits(text, 0, 4), digits(text, 4, 2), digits(text, 6, 2)};
    } else if (text.size() == 10 && text[4] == '.' && text[7] == '.') {
        date = {digits(text, 0, 4), digits(text, 5, 2), digits(text, 8, 2)};
    } else {
        return std::nullopt;
    }
    // Fields that are not digits arrive here as -1 and fail the range tests. The month is tested
    // before daysIn uses it. 20230229 fails because February 2023 has 28 days.
    if (date.year < 0 || date.month < 1 || date.month > 12 || date.day < 1 || date.day > daysIn(date.year, date.month)) {
        return std::nullopt;
    }
    return date;
}

std::string Date::toString() const {
    char text[16];
    // The remainders bound the width of each field, so the text fits the buffer whatever the
    // fields hold.
    std::snprintf(text, sizeof text, "%04d%02d%02d", year % 10000, month % 100, day % 100);
    return text;
}

std::optional<Time> Time::parse(std::string_view text) {
    text = trimmed(text);
    // The old form with colons: the same fields.
    std::string compact;
    if (text.find(':') != std::string_view::npos) {
        for (char c : text) {
            if (c != ':') compact.push_back(c);
        }
        // The view now points into compact, which is declared outside this block so that it lives
        // as long as text is used.
        text = compact;
    }
    Time time;
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    if (whole.size() != 2 && whole.size() != 4 && whole.size() != 6) {
        return std::nullopt;
    }
    // Two, four or six digits give precision 1, 2 or 3: "0930" is precision 2, hour 9, minute 30,
    // and second stays 0.
    time.precision = static_cast<int>(whole.size() / 2);
    time.hour = digits(whole, 0, 2);
    time.minute = time.precision >= 2 ? digits(whole, 2, 2) : 0;
    time.second = time.precision >= 3 ? digits(whole, 4, 2) : 0;
    // Second 60 is let through for leap seconds.
    if (time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59 || time.second < 0 || time.second > 60) {
        return std::nullopt;
    }
    if (dot != std::string_view::npos) {
        const std::string_view fraction = text.substr(dot + 1);
        // A fraction needs seconds before it and one to six digits. The size is tested before
        // digits reads them.
        if (time.precision != 3 || fraction.empty() || fraction.size() > 6 || digits(fraction, 0, fraction.size()) < 0) {
            return std::nullopt;
        }
        time.fractionDigits = static_cast<int>(fraction.size());
        int micro = digits(fraction, 0, fraction.size());
        // Scales the fraction to microseconds: "5" becomes 500000 and "123" becomes 123000.
        for (std::size_t i = fraction.size(); i < 6; ++i) micro *= 10;
        time.microsecond = micro;
    }
    return time;
}

std::string Time::toString() const {
    char text[32];
    int n = std::snprintf(text, sizeof text, "%02d", hour % 100);
    if (precision >= 2) n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "%02d", minute % 100);
    if (precision >= 3) n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "%02d", second % 100);
    if (precision >= 3 && fractionDigits > 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, "%06d", microsecond % 1000000);
        // The fraction is printed with all six digits and then cut to the digits given: 120000
        // with fractionDigits 2 gives ".12".
        std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ".%.*s", fractionDigits, fraction);
    }
    return text;
}

std::optional<DateTime> DateTime::parse(std::string_view text) {
    text = trimmed(text);
    DateTime value;
    // The search starts after the four year digits. For shorter text it finds nothing, and the
    // size test below rejects the value.
    const std::size_t sign = text.find_first_of("+-", 4);
    if (sign != std::string_view::npos) {
        const std::string_view offset = text.substr(sign + 1);
        const int hours = digits(offset, 0, 2);
        const int minutes = digits(offset, 2, 2);
        if (offset.size() != 4 || hours < 0 || hours > 14 || minutes < 0 || minutes > 59) {
            return std::nullopt;
        }
        // "-0330" becomes -210 and "+0900" becomes 540.
        value.utcOffsetMinutes = (text[sign] == '-' ? -1 : 1) * (hours * 60 + minutes);
        text = text.substr(0, sign);
    }
    const std::size_t dot = text.find('.');
    const std::size_t wholeSize = dot == std::string_view::npos ? text.size() : dot;
    if (wholeSize < 4 || wholeSize > 14 || wholeSize % 2 != 0) {
        return std::nullopt;
    }
    value.date.year = digits(text, 0, 4);
    value.datePrecision = 1;
    // Month and day stand at 1 while the shared range check runs, so that a value with only a year
    // passes it. They go back to 0 afterwards when not given.
    value.date.month = 1;
    value.date.day = 1;
    if (wholeSize >= 6) {
        value.date.month = digits(text, 4, 2);
        value.datePrecision = 2;
    }
    if (wholeSize >= 8) {
        value.date.day = digits(text, 6, 2);
        value.datePrecision = 3;
    }
    if (value.date.year < 0 || value.date.month < 1 || value.date.month > 12 || value.date.day < 1 ||
        value.date.day > daysIn(value.date.year, value.date.month)) {
        return std::nullopt;
    }
    if (value.datePrecision < 2) value.date.month = 0;
    if (value.datePrecision < 3) value.date.day = 0;
    // More than eight digits means the date is complete, so the rest, fraction included, follows
    // the rules of Time::parse.
    if (wholeSize > 8) {
        value.time = Time::parse(text.substr(8));
        if (!value.time) {
            return std::nullopt;
        }
    } else if (dot != std::string_view::npos) {
        // A fraction without any time digits, as in "20240315.5", is refused.
        return std::nullopt;
    }
    return value;
}

std::string DateTime::toString() const {
    char text[48];
    int n = std::snprintf(text, sizeof text, "%04d", date.year % 10000);
    if (datePrecision >= 2) n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "%02d", date.month % 100);
    if (datePrecision >= 3) n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "%02d", date.day % 100);
    std::string result(text);
    if (time) result += time->toString();
    // Tests whether an offset is present, not whether it is nonzero: an offset of 0 is written as
    // "+0000".
    if (utcOffsetMinutes) {
        // The sign is taken off first because division and remainder of a negative number are
        // negative: -210 is written from 210 as "-0330".
        const int minutes = *utcOffsetMinutes < 0 ? -*utcOffsetMinutes : *utcOffsetMinutes;
        char offset[8];
        std::snprintf(offset, sizeof offset, "%c%02d%02d", *utcOffsetMinutes < 0 ? '-' : '+', (minutes / 60) % 100, minutes % 60);
        result += offset;
    }
    return result;
}

}  // namespace kalep
