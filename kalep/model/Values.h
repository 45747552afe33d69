#pragma once
// The typed forms of text values: a person name with its three groups, and
// dates and times as numbers. Parsed on request from the decoded text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalep {

// A PN value: up to three component groups (alphabetic, ideographic,
// phonetic), each of up to five components separated by '^'.
class PersonName {
public:
    PersonName() = default;
    // Splits a decoded value ("Yamada^Tarou=山田^太郎=やまだ^たろう").
    static PersonName parse(std::string_view text);

    // The three component groups.
    const std::string& alphabetic() const { return groups_[0]; }
    const std::string& ideographic() const { return groups_[1]; }
    const std::string& phonetic() const { return groups_[2]; }
    // Components of the alphabetic group, "" when absent.
    std::string familyName() const { return component(0, 0); }
    std::string givenName() const { return component(0, 1); }
    std::string middleName() const { return component(0, 2); }
    std::string prefix() const { return component(0, 3); }
    std::string suffix() const { return component(0, 4); }
    // Component index (0..4) of group index (0..2).
    std::string component(std::size_t group, std::size_t index) const;
    // The value as written, trailing empty groups dropped.
    std::string toString() const;
    bool empty() const { return groups_[0].empty() && groups_[1].empty() && groups_[2].empty(); }

    // Whether the groups are the same.
    friend bool operator==(const PersonName& a, const PersonName& b) { return a.groups_ == b.groups_; }
    friend bool operator!=(const PersonName& a, const PersonName& b) { return !(a == b); }

private:
    std::vector<std::string> groups_ = std::vector<std::string>(3);
};

// A DA value. Parse accepts YYYYMMDD (and the old YYYY.MM.DD); month and day
// are checked against the calendar.
struct Date {
    // The year, month (1-12) and day (1-31).
    int year = 0;
    int month = 0;
    int day = 0;
    // The date of a DA value, nullopt when it is not a valid one.
    static std::optional<Date> parse(std::string_view text);
    // As a DA value, YYYYMMDD.
    std::string toString() const;
    // Whether the dates are the same.
    friend bool operator==(const Date& a, const Date& b) {
        return a.year == b.year && a.month == b.month && a.day == b.day;
    }
};

// A TM value: HH[MM[SS[.F{1,6}]]] (and the old HH:MM:SS); the parts not
// given are absent (precision says how many of hour, minute, second are).
struct Time {
    // The parts; those not given are 0.
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
    int precision = 0;        // 1 hour only, 2 to minutes, 3 to seconds
    int fractionDigits = 0;   // digits of the fraction given
    // The time of a TM value, nullopt when it is not a valid one.
    static std::optional<Time> parse(std::string_view text);
    // As a TM value, to the precision given.
    std::string toString() const;
    // Whether the times are the same to the same precision.
    friend bool operator==(const Time& a, const Time& b) {
        return a.hour == b.hour && a.minute == b.minute && a.second == b.second &&
               a.microsecond == b.microsecond && a.precision == b.precision;
    }
};

// A DT value: YYYY[MM[DD[HH[MM[SS[.F]]]]]][&ZZXX]. Absent month or day are
// 0 in date (precision 1 to 3 says which date parts are given); the time is
// absent when not given; the UTC offset in minutes when given.
struct DateTime {
    // The date parts, their precision, the time and the UTC offset.
    Date date;
    int datePrecision = 0;  // 1 year, 2 month, 3 day
    std::optional<Time> time;
    std::optional<int> utcOffsetMinutes;
    // The value of a DT value, nullopt when it is not a valid one.
    static std::optional<DateTime> parse(std::string_view text);
    // As a DT value, to the precision given.
    std::string toString() const;
    // Whether all parts are the same.
    friend bool operator==(const DateTime& a, const DateTime& b) {
        return a.date == b.date && a.datePrecision == b.datePrecision && a.time == b.time &&
               a.utcOffsetMinutes == b.utcOffsetMinutes;
    }
};

}  // namespace kalep
