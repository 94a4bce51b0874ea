#include "http/h1_response_writer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orbik::http {
namespace {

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
