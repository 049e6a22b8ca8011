// Formatting of "date" substitutions: strftime-style conversions in UTC, English names only.
#include "varne-readers/rst/rst_internal.h"

namespace varne::rst {

namespace {

// Formats a count of seconds since the start of 1970 in UTC by a strftime-style pattern.
// format_rst_date breaks the count down once into a DateTime, then walks the pattern, copying
// plain characters and filling in each conversion from those fields. The date arithmetic counts
// years from March, which puts the leap day at the end of the year, and works in eras of 400
// years, after which the calendar repeats. No locale or time zone is consulted.
struct DateTime {
    // month, day and day_of_year count from 1; weekday counts from 0 for Sunday.
    std::int64_t year, month, day, hour, minute, second, weekday, day_of_year;
};

constexpr std::string_view kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
constexpr std::string_view kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Rounds down where plain division rounds toward zero: -1 by 400 gives -1, not 0. The divisor must
// not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

// Days since 1970-01-01 of a civil date.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // January and February belong to the year before, as its last two months.
    y -= m <= 2;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    // Day of the year counted from 1 March. The month becomes 0 for March up to 11 for February,
    // and the fraction gives the days before it: 31 for April, 306 for January.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, era 4 gives 584388 and the day in the era is 135080; together they make
    // 719468, so the result is 0.
    return era * 146097 + doe - 719468;
}

DateTime broken_down(std::int64_t seconds) {
    // Times before 1970 are treated as its first second.
    if (seconds < 0) seconds = 0;
    const std::int64_t days = seconds / 86400;
    const std::int64_t secs = seconds - days * 86400;
    DateTime t{};
    t.hour = secs / 3600;
    t.minute = (secs / 60) % 60;
    t.second = secs % 60;
    // Undoes days_from_civil: the shift makes day 0 the first of March of year 0.
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days so that dividing by 365 gives the year in the era. The last term
    // matters only on the era's final day, 146096, which would otherwise come out as year 400 and
    // not 399.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    t.day = doy - (153 * mp + 2) / 5 + 1;
    t.month = mp < 10 ? mp + 3 : mp - 9;
    t.year = yoe + era * 400 + (t.month <= 2 ? 1 : 0);
    // Day 0 was a Thursday, which is 4 here.
    t.weekday = floor_mod(days + 4, 7);
    t.day_of_year = days - days_from_civil(t.year, 1, 1) + 1;
    return t;
}

std::int64_t iso_weeks_in_year(std::int64_t y) {
    // Gives the weekday of 31 December of year x, with 0 for Sunday. A year has 53 weeks if it
    // ends on a Thursday or if the year before ended on a Wednesday: for 2020 the sum is 2510,
    // which leaves 4, so it has 53.
    auto p = [](std::int64_t x) { return floor_mod(x + floor_div(x, 4) - floor_div(x, 100) + floor_div(x, 400), 7); };
    return p(y) == 4 || p(y - 1) == 3 ? 53 : 52;
}

// The width counts digits only; a minus sign goes in front of the padding, so -5 at width 2 gives
// "-05". Width 0 means no padding.
void number(std::string& out, std::int64_t value, int width, char pad) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (value < 0) out.push_back('-');
    for (int k = static_cast<int>(digits.size()); k < width; ++k) out.push_back(pad);
    out.append(digits);
}

}  // namespace

// Returns the ISO year and week. Friday 2021-01-01 gives (1 - 5 + 10) / 7 = 0, so it falls in the
// last week of 2020, week 53. Monday 2024-12-30 gives 53, but 2024 has 52 weeks, so it falls in
// week 1 of 2025.
std::pair<std::int64_t, std::int64_t> iso_week_of_date(std::int64_t year, std::int64_t weekday,
                                                       std::int64_t day_of_year) {
    const std::int64_t wd = weekday == 0 ? 7 : weekday;
    const std::int64_t w = floor_div(day_of_year - wd + 10, 7);
    if (w < 1) return {year - 1, iso_weeks_in_year(year - 1)};
    if (w > iso_weeks_in_year(year)) return {year + 1, 1};
    return {year, w};
}

std::string format_rst_date(std::string_view format, std::int64_t seconds) {
    if (format.empty()) format = "%Y-%m-%d";
    const DateTime t = broken_down(seconds);
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    const std::int64_t hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        // A percent sign at the very end has no conversion after it and is copied.
        if (c != '%' || i + 1 >= format.size()) {
            out.push_back(c);
            continue;
        }
        const char k = format[++i];
        switch (k) {
            case 'A': out.append(kWeekdays[t.weekday]); break;
            case 'a': out.append(kWeekdays[t.weekday].substr(0, 3)); break;
            case 'B': out.append(kMonths[t.month - 1]); break;
            case 'b':
            case 'h': out.append(kMonths[t.month - 1].substr(0, 3)); break;
            case 'C': number(out, floor_div(t.year, 100), 2, '0'); break;
            case 'D':
                number(out, t.month, 2, '0');
                out.push_back('/');
                number(out, t.day, 2, '0');
                out.push_back('/');
                number(out, floor_mod(t.year, 100), 2, '0');
                break;
            case 'd': number(out, t.day, 2, '0'); break;
            case 'e': number(out, t.day, 2, ' '); break;
            case 'F':
                number(out, t.year, 0, '0');
                out.push_back('-');
                number(out, t.month, 2, '0');
                out.push_back('-');
                number(out, t.day, 2, '0');
                break;
            // The ISO year, which can differ from the calendar year in the days around 1 January.
            case 'G': number(out, iso_week_of_date(t.year, t.weekday, t.day_of_year).first, 0, '0'); break;
            case 'g': number(out, floor_mod(iso_week_of_date(t.year, t.weekday, t.day_of_year).first, 100), 2, '0'); break;
            case 'H': number(out, t.hour, 2, '0'); break;
            case 'I': number(out, hour12, 2, '0'); break;
            case 'j': number(out, t.day_of_year, 3, '0'); break;
            case 'k': number(out, t.hour, 2, ' '); break;
            case 'l': number(out, hour12, 2, ' '); break;
            case 'M': number(out, t.minute, 2, '0'); break;
            case 'm': number(out, t.month, 2, '0'); break;
            case 'n': out.push_back('\n'); break;
            case 'P': out.append(t.hour < 12 ? "am" : "pm"); break;
            case 'p': out.append(t.hour < 12 ? "AM" : "PM"); break;
            case 'R':
                number(out, t.hour, 2, '0');
                out.push_back(':');
                number(out, t.minute, 2, '0');
                break;
            case 'r':
                number(out, hour12, 2, '0');
                out.push_back(':');
                number(out, t.minute, 2, '0');
                out.push_back(':');
                number(out, t.second, 2, '0');
                out.append(t.hour < 12 ? " AM" : " PM");
                break;
            case 'S': number(out, t.second, 2, '0'); break;
            case 'T':
                number(out, t.hour, 2, '0');
                out.push_back(':');
                number(out, t.minute, 2, '0');
                out.push_back(':');
                number(out, t.second, 2, '0');
                break;
            case 't': out.push_back('\t'); break;
            // Weeks start on Sunday, and days before the first Sunday are in week 0. In 1970,
            // Thursday 1 January gives 3 / 7 = 0 and Sunday 4 January gives 10 / 7 = 1.
            case 'U': number(out, (t.day_of_year + 6 - t.weekday) / 7, 2, '0'); break;
            case 'u': number(out, t.weekday == 0 ? 7 : t.weekday, 0, '0'); break;
            case 'V': number(out, iso_week_of_date(t.year, t.weekday, t.day_of_year).second, 2, '0'); break;
            // The same count with weeks starting on Monday; (weekday + 6) % 7 makes Monday 0 and
            // Sunday 6.
            case 'W': number(out, (t.day_of_year + 6 - (t.weekday + 6) % 7) / 7, 2, '0'); break;
            case 'w': number(out, t.weekday, 0, '0'); break;
            case 'Y': number(out, t.year, 0, '0'); break;
            case 'y': number(out, floor_mod(t.year, 100), 2, '0'); break;
            case '%': out.push_back('%'); break;
            default:
                // An unknown conversion is kept as written, percent sign included.
                out.push_back('%');
                out.push_back(k);
                break;
        }
    }
    return out;
}

}  // namespace varne::rst
