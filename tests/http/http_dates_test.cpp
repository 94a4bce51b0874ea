#include "http/http_dates.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

namespace orbik::http {
namespace {

TEST(HttpDates, FormatsAndParsesEachForm)
{
    EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(http_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    std::string rfc3339;
    append_rfc3339(rfc3339, 784111777);
    EXPECT_EQ(rfc3339, "1994-11-06T08:49:37Z");

    const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:60 GMT", 784111799}, // a leap second is the minute's last second
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, seconds] : cases) EXPECT_EQ(parse_http_date(text), seconds) << text;
}

// Four-digit years are written at fixed offsets; the others by the general path.
TEST(HttpDates, FormatsYearsAtAndBeyondFourDigits)
{
    struct Case {
        std::int64_t seconds;
        std::string_view http, rfc3339;
    };
    constexpr Case cases[] = {
        {-1, "Wed, 31 Dec 1969 23:59:59 GMT", "1969-12-31T23:59:59Z"},
        {951868799, "Tue, 29 Feb 2000 23:59:59 GMT", "2000-02-29T23:59:59Z"},
        {-62167219200, "Sat, 01 Jan 0000 00:00:00 GMT", "0000-01-01T00:00:00Z"},
        {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT", "9999-12-31T23:59:59Z"},
        {253402300800, "Sat, 01 Jan 10000 00:00:00 GMT", "10000-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(http_date(c.seconds), c.http) << c.seconds;
        std::string rfc3339 = "x";
        append_rfc3339(rfc3339, c.seconds);
        EXPECT_EQ(rfc3339, "x" + std::string(c.rfc3339)) << c.seconds;
    }
}

// The cached value every response carries is the same text the formatter writes for now. The bounds
// come from the same clock: time() reads a coarser one that can still be in the previous second.
TEST(HttpDates, CurrentDateIsTheFormattedClock)
{
    const auto seconds_now = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
    const std::time_t before = seconds_now();
    const std::string current(current_http_date());
    const std::time_t after = seconds_now();
    EXPECT_TRUE(current == http_date(before) || current == http_date(after)) << current;
}

} // namespace
} // namespace orbik::http
