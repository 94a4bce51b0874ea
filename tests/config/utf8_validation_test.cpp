/*
 * Checks the UTF-8 scanner, the message built from its result and the replacement of faults for
 * display. The scanner reports the first fault by the index up to which the text is valid, and the
 * other functions are held to the same view of where a fault starts and how long it is.
 */
#include "config/utf8_validation.hpp"

#include <gtest/gtest.h>

namespace orbik::config {
namespace {

TEST(Utf8Validation, DescribesTheFirstFault)
{
    struct Case {
        std::string_view bytes;
        std::string_view description; // empty: valid
    };
    // The byte count covers the part that was still a possible character: E2 82 followed by "(" is
    // 2 bytes. "Incomplete" is kept for input that ends inside a so far correct sequence. E0 80 is
    // short as well, but 80 may not follow E0, so it is invalid with 1 byte.
    const Case cases[] = {
        {"", ""},
        {"plain ascii", ""},
        {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", ""},
        {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"}, // overlong lead
        {"\xC1\xBF", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xF5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"x\xC3(", "invalid utf-8 sequence of 1 bytes from index 1"},       // bad first continuation
        {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"}, // overlong 3-byte
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"}, // surrogate
        {"\xF0\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"}, // above U+10FFFF
        {"\xE2\x82(", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"ok\xF0\x9F\x98(", "invalid utf-8 sequence of 3 bytes from index 2"},
        {"\xF0\x9F(\x80", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"\xC3", "incomplete utf-8 byte sequence from index 0"},
        {"abc\xE2\x82", "incomplete utf-8 byte sequence from index 3"},
        {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
        {"\xE0\x80", "invalid utf-8 sequence of 1 bytes from index 0"}, // wrong before short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        const auto error = find_utf8_error(c.bytes);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.description.empty());
        if (error) {
            EXPECT_EQ(describe_utf8_error(*error), c.description);
        }
    }
}

// ASCII runs are skipped a word at a time: a fault after one, at any offset, is still found
// at its own index, and valid text around it passes.
TEST(Utf8Validation, FaultsAfterAsciiRunsOfEveryLength)
{
    // With words of 8 bytes, runs of 0 to 19 cover no whole word, one, and two with up to 3 bytes
    // left over.
    for (std::size_t run = 0; run <= 19; ++run) {
        const std::string ascii(run, 'a');
        SCOPED_TRACE(run);
        EXPECT_TRUE(is_valid_utf8(ascii + "\xC3\xA9" + ascii));
        // The last fault is incomplete when the run is empty and invalid when an "a" follows it;
        // its index is the run length either way.
        for (std::string_view fault : {"\xFF", "\x80", "\xC3(", "\xE2\x82"}) {
            const auto error = find_utf8_error(ascii + std::string(fault) + ascii);
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->valid_up_to, run);
        }
    }
}

TEST(Utf8Validation, DisplayFormReplacesEachFault)
{
    // The encoding of U+FFFD. A broken sequence gets one replacement for its whole partial part,
    // so E2 82 becomes one mark and the "(" after it is kept, while FF FE becomes two.
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(to_display_utf8("/srv/n\xC3\xA9"), "/srv/n\xC3\xA9");
    // The literal is split because "b" is a hex digit and would otherwise join the escape before
    // it.
    EXPECT_EQ(to_display_utf8("a\xFF"
                              "b\xE2\x82(c"),
              "a" + r + "b" + r + "(c");
    EXPECT_EQ(to_display_utf8("\xFF\xFE"), r + r);
    EXPECT_EQ(to_display_utf8("end\xF0\x9F\x98"), "end" + r);
}

} // namespace
} // namespace orbik::config
