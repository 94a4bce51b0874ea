#include "http/h1_response_writer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orbik::http {
namespace {

// Names are handled eight bytes at a time: every byte value must come out as a bytewise
// lower-casing would leave it, at every position of a word and of the tail after it.
TEST(LowerCaseNames, EveryByteAtEveryPositionMatchesBytewiseLowering)
{
    for (std::size_t length = 1; length <= 19; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (int value = 0; value < 256; ++value) {
                std::string name(length, 'x');
                name[at] = static_cast<char>(value);
                std::string expected = name;
                if (value >= 'A' && value <= 'Z') expected[at] = static_cast<char>(value - 'A' + 'a');

                std::string lowered = "pre:";
                append_lower(lowered, name);
                ASSERT_EQ(lowered, "pre:" + expected) << "length " << length << " at " << at << " byte " << value;
                ASSERT_EQ(has_ascii_upper(name), value >= 'A' && value <= 'Z')
                    << "length " << length << " at " << at << " byte " << value;
            }
        }
    }
}

// Literal names are known to be lower case when they have no capital: the others, literal,
// lasting or owned, are still lowered.
TEST(LowerCaseNames, HeaderBlockLowersEveryNameThatMayHoldCapitals)
{
    Response r;
    r.status = 204;
    r.headers.add("x-plain", "A");
    r.headers.add("X-Literal", "B");
    r.headers.add(HeaderText::lasting("X-Lasting"), "C");
    r.headers.add(std::string("X-Owned-Name"), "D");
    const std::string block = h1_header_block(r, true);
    EXPECT_NE(block.find("\r\nx-plain: A\r\nx-literal: B\r\nx-lasting: C\r\nx-owned-name: D\r\n"), std::string::npos)
        << block;
    EXPECT_FALSE(HeaderText("X-Literal").known_lower_case());
    EXPECT_TRUE(HeaderText("x-literal").known_lower_case());
}

} // namespace
} // namespace orbik::http
