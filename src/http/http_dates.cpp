/*
 * Converts between seconds since the epoch and date text with its own calendar arithmetic. Writing
 * cuts the seconds into a day number and a second of the day, turns the day into a civil date, and
 * places the digits at fixed offsets; years that do not fit four digits take a slower appending
 * path. Parsing tries three layouts in turn, each with a fresh cursor, and sends the matching
 * one's fields through one range check and conversion. The only state kept between calls is the
 * per-thread text of the current date.
 */
#include "http/http_dates.hpp"

#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>

namespace orbik::http {

namespace {

// Starts at Thursday because day 0, 1970-01-01, was one: the day number modulo 7 is the index.
constexpr std::array<std::string_view, 7> k_weekdays = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
constexpr std::array<std::string_view, 12> k_months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::int64_t k_day_seconds = 86400;

struct Civil {
    std::int64_t year;
    unsigned month; // 1-12
    unsigned day;   // 1-31
};

// Days since 1970-01-01 to the proleptic Gregorian date and back (H. Hinnant's algorithms).
Civil civil_from_days(std::int64_t z) noexcept
{
    // Counts from 0000-03-01 instead of 1970-01-01. With years starting in March the leap day
    // comes last, so it shifts no other month.
    z += 719468;
    // An era is 400 years, always 146097 days. Division truncates toward zero, so negative days
    // are first moved down to make it round down, which keeps |doe| within 0 to 146096.
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. Day 0 gives era 4, doe 135080, yoe 369 and
    // doy 306, then mp 10, which is 1 January; January and February belong to the next civil year,
    // hence 1970.
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned d = doy - (153 * mp + 2) / 5 + 1;
    unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {m <= 2 ? y + 1 : y, m, d};
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept
{
    // January and February count as the last months of the previous March-based year, the reverse
    // of the last step of civil_from_days.
    y -= m <= 2;
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    auto yoe = static_cast<unsigned>(y - era * 400);
    // Five months from March on have 153 days, and this formula spreads them as 31, 30, 31, 30,
    // 31: April (1) starts at day 31, May (2) at day 61.
    unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Appends |value| in decimal, padded with zeros to at least |width|: 6 with width 2 gives "06",
// while a longer number is written whole. Digits come out lowest first, so they are collected in
// |buf| and copied backwards. Zero still yields one digit, since the loop body runs before its
// test.
void append_digits(std::string& out, std::int64_t value, int width)
{
    char buf[20];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 20);
    for (int i = n; i < width; ++i) out.push_back('0');
    while (n > 0) out.push_back(buf[--n]);
}

// A point in time as a day number, negative before 1970, and a second within that day, 0 to 86399.
struct Split {
    std::int64_t days;
    std::int64_t second_of_day;
};

Split split(std::int64_t seconds) noexcept
{
    std::int64_t days = seconds / k_day_seconds;
    std::int64_t rest = seconds % k_day_seconds;
    // The remainder takes the sign of |seconds|, so times before 1970 borrow a day: -1 becomes day
    // -1, second 86399, which is 23:59:59 on 31 December 1969.
    if (rest < 0) {
        rest += k_day_seconds;
        --days;
    }
    return {days, rest};
}

void append_clock(std::string& out, std::int64_t second_of_day)
{
    append_digits(out, second_of_day / 3600, 2);
    out.push_back(':');
    append_digits(out, second_of_day / 60 % 60, 2);
    out.push_back(':');
    append_digits(out, second_of_day % 60, 2);
}

// Writes exactly two characters and no terminator; |value| must be below 100 or the first one is
// not a digit.
void put2(char* at, unsigned value) noexcept
{
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
}

void put4(char* at, unsigned value) noexcept
{
    put2(at, value / 100);
    put2(at + 2, value % 100);
}

// "hh:mm:ss", 8 characters.
void put_clock(char* at, std::int64_t second_of_day) noexcept
{
    auto s = static_cast<unsigned>(second_of_day);
    put2(at, s / 3600);
    at[2] = ':';
    put2(at + 3, s / 60 % 60);
    at[5] = ':';
    put2(at + 6, s % 60);
}

std::int64_t weekday_of(std::int64_t days) noexcept
{
    // Day -1 leaves remainder -1, which becomes 6, "Wed", the day before the epoch's Thursday.
    const std::int64_t weekday = days % 7;
    return weekday < 0 ? weekday + 7 : weekday;
}

// An IMF-fixdate has this many characters whenever its year has four digits.
constexpr std::size_t k_fixed_date_size = 29;

// Writes the IMF-fixdate of |seconds| at fixed offsets in one step; false, writing nothing,
// when its year does not have four digits.
bool put_fixed_http_date(char (&text)[k_fixed_date_size], std::int64_t seconds) noexcept
{
    auto [days, second_of_day] = split(seconds);
    const Civil c = civil_from_days(days);
    // Tested before the first write, so a caller can fall back with its buffer untouched; put4
    // below also relies on this range.
    if (c.year < 0 || c.year > 9999) return false;
    std::memcpy(text, k_weekdays[static_cast<std::size_t>(weekday_of(days))].data(), 3);
    std::memcpy(text + 3, ", ", 2);
    put2(text + 5, c.day);
    text[7] = ' ';
    std::memcpy(text + 8, k_months[c.month - 1].data(), 3);
    text[11] = ' ';
    put4(text + 12, static_cast<unsigned>(c.year));
    text[16] = ' ';
    put_clock(text + 17, second_of_day);
    std::memcpy(text + 25, " GMT", 4);
    return true;
}

// A small cursor over the date text.
struct Scanner {
    // |pos| never passes the end of |text|, which substr in literal() needs in order not to throw.
    std::string_view text;
    std::size_t pos = 0;

    // Moves on only when it matches, so a failed try costs nothing and month() can test one name
    // after another at the same place. A remainder shorter than |s| simply compares unequal.
    bool literal(std::string_view s)
    {
        if (text.substr(pos, s.size()) != s) return false;
        pos += s.size();
        return true;
    }
    // Takes at most |max_digits| digits; one more is left for the next literal to reject. On
    // failure the cursor may already have moved, so callers give up on this scanner. The callers
    // ask for four digits at most, which keeps |value| far from overflow.
    std::optional<int> number(std::size_t min_digits, std::size_t max_digits)
    {
        std::size_t start = pos;
        int value = 0;
        while (pos < text.size() && pos - start < max_digits && std::isdigit(static_cast<unsigned char>(text[pos])))
            value = value * 10 + (text[pos++] - '0');
        if (pos - start < min_digits) return std::nullopt;
        return value;
    }
    // Matches the exact capitals of the table and returns 1 to 12, as days_from_civil expects.
    std::optional<unsigned> month()
    {
        for (unsigned i = 0; i < k_months.size(); ++i)
            if (literal(k_months[i])) return i + 1;
        return std::nullopt;
    }
    // Passes over the weekday, short or full; its letters are not compared with the date.
    bool skip_word()
    {
        std::size_t start = pos;
        while (pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos]))) ++pos;
        return pos > start;
    }
    // Sets the results only once all three parts have been read. Their ranges are left to
    // to_seconds().
    bool clock(int& h, int& m, int& s)
    {
        auto hh = number(2, 2);
        if (!hh || !literal(":")) return false;
        auto mm = number(2, 2);
        if (!mm || !literal(":")) return false;
        auto ss = number(2, 2);
        if (!ss) return false;
        h = *hh;
        m = *mm;
        s = *ss;
        return true;
    }
    bool done() const { return pos == text.size(); }
};

std::optional<std::int64_t> to_seconds(std::int64_t year, unsigned month, int day, int h, int m, int s)
{
    if (day < 1 || day > 31 || h > 23 || m > 59 || s > 60) return std::nullopt;
    // A leap second counts as the last second of its minute: the instant stays one this
    // system can write back (23:59:60 on 31 Dec 9999 would need a five-digit year).
    if (s == 60) s = 59;
    // For 6 November 1994, 08:49:37, this is day 9075 times 86400 plus 31777, so 784111777.
    return days_from_civil(year, month, static_cast<unsigned>(day)) * k_day_seconds + h * 3600 + m * 60 + s;
}

} // namespace

void append_http_date(std::string& out, std::int64_t seconds)
{
    if (char text[k_fixed_date_size]; put_fixed_http_date(text, seconds)) {
        out.append(text, sizeof text);
        return;
    }
    // A year above 9999 needs more characters than the fixed layout has, so the text is appended
    // piece by piece and grows with the year.
    auto [days, second_of_day] = split(seconds);
    Civil c = civil_from_days(days);
    out.append(k_weekdays[static_cast<std::size_t>(weekday_of(days))]);
    out.append(", ");
    append_digits(out, c.day, 2);
    out.push_back(' ');
    out.append(k_months[c.month - 1]);
    out.push_back(' ');
    append_digits(out, c.year, 4);
    out.push_back(' ');
    append_clock(out, second_of_day);
    out.append(" GMT");
}

std::string http_date(std::int64_t seconds)
{
    std::string out;
    out.reserve(k_fixed_date_size);
    append_http_date(out, seconds);
    return out;
}

std::string_view current_http_date()
{
    thread_local std::time_t cached_second = 0;
    thread_local char text[k_fixed_date_size] = {};
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // Compares for inequality, not for a later time, so a clock that is set back also refreshes
    // the text. The returned view points into the thread's own buffer, which the next refresh
    // overwrites.
    if (now != cached_second) {
        put_fixed_http_date(text, now); // the clock is far inside four-digit years
        cached_second = now;
    }
    return {text, sizeof text};
}

void append_rfc3339(std::string& out, std::int64_t seconds)
{
    auto [days, second_of_day] = split(seconds);
    Civil c = civil_from_days(days);
    if (c.year >= 0 && c.year <= 9999) {
        // The four-digit form always fills these 20 characters, so one append suffices and no
        // terminator is needed.
        char text[20];
        put4(text, static_cast<unsigned>(c.year));
        text[4] = '-';
        put2(text + 5, c.month);
        text[7] = '-';
        put2(text + 8, c.day);
        text[10] = 'T';
        put_clock(text + 11, second_of_day);
        text[19] = 'Z';
        out.append(text, sizeof text);
        return;
    }
    append_digits(out, c.year, 4);
    out.push_back('-');
    append_digits(out, c.month, 2);
    out.push_back('-');
    append_digits(out, c.day, 2);
    out.push_back('T');
    append_clock(out, second_of_day);
    out.push_back('Z');
}

std::optional<std::int64_t> parse_http_date(std::string_view text)
{
    int h = 0, m = 0, s = 0;
    { // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
        // A text that fits this layout but has a field out of range returns empty at once, without
        // trying the others. One that does not fit falls through, and the next layout starts again
        // from the beginning.
        Scanner in{text};
        if (in.skip_word() && in.literal(", ")) {
            auto day = in.number(2, 2);
            std::optional<unsigned> month;
            std::optional<int> year;
            if (day && in.literal(" ") && (month = in.month()) && in.literal(" ") && (year = in.number(4, 4)) &&
                in.literal(" ") && in.clock(h, m, s) && in.literal(" GMT") && in.done())
                return to_seconds(*year, *month, *day, h, m, s);
        }
    }
    { // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
        Scanner in{text};
        if (in.skip_word() && in.literal(", ")) {
            auto day = in.number(2, 2);
            std::optional<unsigned> month;
            std::optional<int> year;
            // Opens like the form above up to the day; the hyphens and the two-digit year tell
            // them apart. Year 69 becomes 2069 and 70 becomes 1970.
            if (day && in.literal("-") && (month = in.month()) && in.literal("-") && (year = in.number(2, 2)) &&
                in.literal(" ") && in.clock(h, m, s) && in.literal(" GMT") && in.done())
                // Two-digit years: RFC 7231 reads 70-99 as 19xx (more than 50 years ahead).
                return to_seconds(*year < 70 ? 2000 + *year : 1900 + *year, *month, *day, h, m, s);
        }
    }
    { // asctime: "Sun Nov  6 08:49:37 1994"
        Scanner in{text};
        if (in.skip_word() && in.literal(" ")) {
            std::optional<unsigned> month = in.month();
            if (month && in.literal(" ")) {
                // This form pads a one-digit day with a second space, so that space is optional
                // and the day may have one or two digits: both "Nov  6" and "Nov 16" match.
                in.literal(" ");
                auto day = in.number(1, 2);
                std::optional<int> year;
                if (day && in.literal(" ") && in.clock(h, m, s) && in.literal(" ") && (year = in.number(4, 4)) &&
                    in.done())
                    return to_seconds(*year, *month, *day, h, m, s);
            }
        }
    }
    return std::nullopt;
}

} // namespace orbik::http
