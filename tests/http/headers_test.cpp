/*
 * Checks the order, replacement and text ownership of Headers by flattening the list into plain
 * string pairs and comparing it whole.
 */
#include "http/headers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orbik::http {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Copies names and values in iteration order, so one comparison covers order, spelling and
// repeats.
Fields fields_of(const Headers& headers)
{
    Fields out;
    for (const auto& h : headers) out.emplace_back(h.name.view(), h.value.view());
    return out;
}

TEST(Headers, SetReplacesEveryFieldOfTheNameWhereTheFirstStood)
{
    Headers h;
    h.add("Vary", "origin");
    h.add("content-type", "text/plain");
    h.add("vary", std::string("accept"));
    h.add("VARY", "range");
    // The name matches in any letter case: three spellings collapse into the first slot, which
    // takes the spelling passed here.
    h.set("vary", std::string("*"));
    h.set("x-new", "1");
    EXPECT_EQ(fields_of(h), (Fields{{"vary", "*"}, {"content-type", "text/plain"}, {"x-new", "1"}}));
    EXPECT_EQ(h.count("Vary"), 1u);
}

TEST(Headers, OwnedTextsSurviveTheListGrowing)
{
    // Long enough to live on the heap, and more fields than the first allocation holds, so
    // the list moves every text at least once.
    Headers h;
    Fields expected;
    for (int i = 0; i < 40; ++i) {
        std::string name = "x-field-with-a-long-name-" + std::to_string(i);
        // Lengths run from 0 to 39, so the empty value is covered too.
        std::string value(i, 'v');
        expected.emplace_back(name, value);
        // Each name is new, so set must append just as add does.
        if (i % 2) h.add(std::string(name), std::string(value));
        else h.set(std::string(name), std::string(value));
    }
    h.add("borrowed", HeaderText::lasting("static text"));
    expected.emplace_back("borrowed", "static text");
    EXPECT_EQ(fields_of(h), expected);
}

} // namespace
} // namespace orbik::http
