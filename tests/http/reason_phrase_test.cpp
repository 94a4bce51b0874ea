#include "http/reason_phrase.hpp"

#include <gtest/gtest.h>

namespace orbik::http {
namespace {

// Status lines and WebDAV multistatus bodies take their phrases from this one table: the
// WebDAV codes must be in it, and an unregistered code gets a phrase all the same.
TEST(ReasonPhrase, NamesRegisteredCodesAndWebDavOnes)
{
    constexpr std::pair<unsigned, std::string_view> cases[] = {
        {200, "OK"},
        {207, "Multi-Status"},
        {304, "Not Modified"},
        {404, "Not Found"},
        {413, "Payload Too Large"},
        {416, "Range Not Satisfiable"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {431, "Request Header Fields Too Large"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {299, "Unknown"},
        {999, "Unknown"},
    };
    for (const auto& [status, phrase] : cases) EXPECT_EQ(reason_phrase(status), phrase) << status;
}

} // namespace
} // namespace orbik::http
