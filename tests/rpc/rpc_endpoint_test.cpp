/*
 * Checks the answers to readable, oversized, broken and non-UTF-8 bodies and to callers off the
 * allow list. Requests are built by post(), sometimes with the body swapped for a
 * ScriptedBodyReader, and go through call(), which tries the immediate answer before it runs the
 * coroutine on an io_context of its own. expect_text() then compares status, content type and
 * body.
 */
#include "rpc/rpc_endpoint.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace orbik::rpc {
namespace {

namespace asio = boost::asio;

constexpr std::string_view k_reply =
    R"({"error":{"code":-32603,"message":"Internal error: RPC proxy not yet implemented"},"jsonrpc":"2.0"})";
constexpr std::size_t k_limit = 2'097'152;

// Counts reads, and fails with a broken-connection error after its bytes if told to.
class ScriptedBodyReader final : public http::BodyReader {
public:
    ScriptedBodyReader(std::string data, bool break_at_end) : data_(std::move(data)), break_at_end_(break_at_end) {}
    asio::awaitable<std::size_t> read_some(std::span<char> buf) override
    {
        ++reads;
        // A return of 0 ends the body. With break_at_end the error takes the place of that 0, so
        // the consumer already has the data when the read fails.
        const std::size_t n = std::min(buf.size(), data_.size() - pos_);
        if (n == 0 && break_at_end_) throw http::BodyError(http::BodyError::Kind::broken, "connection closed early");
        std::copy_n(data_.data() + pos_, n, buf.data());
        pos_ += n;
        co_return n;
    }
    int reads = 0;

private:
    std::string data_;
    std::size_t pos_ = 0;
    bool break_at_end_;
};

// Answers |request| both ways: in place, which only answers when the body is at hand (and
// reads none of it), and by the endpoint, which reads it. Where both answer, they must agree.
http::Response call(const access::IpAllowList& allowed_ips, http::Request& request)
{
    // This has to come first: the coroutine reads the body, and the immediate path could then no
    // longer judge the request as it arrived.
    std::optional<http::Response> at_once = rpc_answer_at_once(allowed_ips, request);
    asio::io_context io;
    auto result = asio::co_spawn(io, rpc_endpoint(allowed_ips, request), asio::use_future);
    io.run();
    // run() returns once the coroutine is done, so get() does not block; it rethrows what the
    // coroutine threw.
    http::Response response = result.get();
    if (at_once) {
        EXPECT_EQ(at_once->status, response.status);
        EXPECT_EQ(at_once->headers.get("content-type"), response.headers.get("content-type"));
        EXPECT_EQ(at_once->body.bytes(), response.body.bytes());
    }
    return response;
}

http::Request post(std::string body, std::string_view peer = "127.0.0.1")
{
    http::Request request;
    request.method = "POST";
    request.target = "/rpc";
    request.peer = asio::ip::tcp::endpoint(asio::ip::make_address(peer), 40000);
    request.body = std::make_shared<http::StringBodyReader>(std::move(body));
    return request;
}

void expect_text(const http::Response& response, unsigned status, std::string_view body)
{
    EXPECT_EQ(response.status, status);
    // The JSON reply goes out as plain text too.
    EXPECT_EQ(response.headers.get("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(response.body.bytes(), body);
}

TEST(RpcEndpoint, AnswersEveryReadableTextWithTheFixedError)
{
    const access::IpAllowList allowed_ips;
    const std::string_view bodies[] = {
        "",
        R"({"jsonrpc":"2.0","id":7,"method":"file.read","params":{}})",
        R"([{"jsonrpc":"2.0","id":1,"method":"a"},{"jsonrpc":"2.0","id":2,"method":"b"}])",
        "just some words",
        "caf\xC3\xA9",
    };
    for (auto body : bodies) {
        for (auto content_type : {"application/json", "text/plain", ""}) {
            SCOPED_TRACE(std::string(body) + " / " + content_type);
            http::Request request = post(std::string(body));
            // The empty string stands for a request without a content-type field.
            if (*content_type) request.headers.add("content-type", std::string(content_type));
            expect_text(call(allowed_ips, request), 200, k_reply);
        }
    }
    EXPECT_EQ(k_reply.size(), 99u);
}

TEST(RpcEndpoint, RefusesBodiesThatAreNotUtf8)
{
    const access::IpAllowList allowed_ips;
    struct Case {
        std::string_view body;
        std::string_view description;
    };
    // Indexes count bytes. FF can start no sequence, so 1 byte is invalid at 0. In the second row
    // the text before E2 fills 0 to 5, and E2 82 opens a three-byte sequence that "(" breaks,
    // giving 2 bytes from 6. In the third, F0 9F 98 opens a four-byte sequence and the text ends,
    // so it is incomplete rather than invalid.
    constexpr Case cases[] = {
        {"\xFF{}", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"{\"a\":\"\xE2\x82(\"}", "invalid utf-8 sequence of 2 bytes from index 6"},
        {"{}\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 2"},
    };
    for (const auto& c : cases) {
        http::Request request = post(std::string(c.body));
        expect_text(call(allowed_ips, request), 400,
                    "Request body didn't contain valid UTF-8: " + std::string(c.description));
    }
}

TEST(RpcEndpoint, BodyLimitAndReadFailures)
{
    const access::IpAllowList allowed_ips;
    // The limit is inclusive: 2,097,152 bytes pass and one more gives 413.
    http::Request at_limit = post(std::string(k_limit, 'a'));
    expect_text(call(allowed_ips, at_limit), 200, k_reply);

    http::Request over_limit = post(std::string(k_limit + 1, 'a'));
    expect_text(call(allowed_ips, over_limit), 413, "Failed to buffer the request body: length limit exceeded");

    // Without an announced length the limit must still hold while streaming.
    http::Request streamed_over = post("");
    streamed_over.body = std::make_shared<ScriptedBodyReader>(std::string(k_limit + 1, 'a'), false);
    expect_text(call(allowed_ips, streamed_over), 413, "Failed to buffer the request body: length limit exceeded");

    // The reader's own message follows the same prefix as the limit's text, but the status is 400.
    http::Request broken = post("");
    broken.body = std::make_shared<ScriptedBodyReader>("{\"jsonrpc\"", true);
    expect_text(call(allowed_ips, broken), 400, "Failed to buffer the request body: connection closed early");
}

TEST(RpcEndpoint, AllowListComesFirstAndSkipsTheBody)
{
    access::IpAllowList allowed_ips;
    allowed_ips = access::IpAllowList({asio::ip::make_address("127.0.0.1")});

    // This body would earn a 400 if it were looked at, so the 403 and the zero read count show
    // that the address is checked first. The count covers both paths of call().
    http::Request outsider = post("", "127.0.0.2");
    auto reader = std::make_shared<ScriptedBodyReader>("\xFF not even utf-8", false);
    outsider.body = reader;
    expect_text(call(allowed_ips, outsider), 403, "Access denied");
    EXPECT_EQ(reader->reads, 0);

    // Once a list is set, a request without a peer address cannot match and is refused.
    http::Request no_peer = post("{}");
    no_peer.peer.reset();
    expect_text(call(allowed_ips, no_peer), 403, "Access denied");

    http::Request member = post("{}");
    expect_text(call(allowed_ips, member), 200, k_reply);
}

} // namespace
} // namespace orbik::rpc
