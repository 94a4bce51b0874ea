#include "http/response_fields.hpp"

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

} // namespace
} // namespace orbik::http
