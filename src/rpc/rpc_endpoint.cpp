/*
 * Answers an RPC call with one fixed error reply after checking the client's address, then the
 * body's size and encoding. rpc_answer_at_once works on a body that is already there and
 * rpc_endpoint waits for it; both end in reply_to, so a body is judged alike either way.
 */
#include "rpc/rpc_endpoint.hpp"

#include "config/utf8_validation.hpp"

#include <string_view>

namespace orbik::rpc {

namespace {

constexpr std::size_t k_max_body_bytes = 2'097'152;
constexpr std::string_view k_buffer_failure = "Failed to buffer the request body: ";
constexpr std::string_view k_not_utf8 = "Request body didn't contain valid UTF-8: ";
// Members in ascending name order, no "id": the request is not looked into.
constexpr std::string_view k_not_implemented_reply =
    R"({"error":{"code":-32603,"message":"Internal error: RPC proxy not yet implemented"},"jsonrpc":"2.0"})";

http::Response not_implemented_reply()
{
    http::Response response;
    response.headers.add("content-type", "text/plain; charset=utf-8");
    // The text is a constant with static storage, so it outlives any response that refers to it.
    response.body = http::Body::borrowed(k_not_implemented_reply);
    return response;
}

http::Response too_large_reply()
{
    return http::text_response(413, std::string(k_buffer_failure) + "length limit exceeded");
}

http::Response reply_to(std::string_view body)
{
    if (auto fault = config::find_utf8_error(body))
        return http::text_response(400, std::string(k_not_utf8) + config::describe_utf8_error(*fault));
    return not_implemented_reply();
}

} // namespace

std::optional<http::Response> rpc_answer_at_once(const access::IpAllowList& allowed, http::Request& request)
{
    if (!allowed.allows(request.peer)) return access::access_denied_response();
    const auto body = request.body->whole_if_arrived();
    // Nullopt means undecided, not refused; rpc_endpoint makes the address check again.
    if (!body) return std::nullopt;
    // Exactly 2,097,152 bytes still pass; one more gives 413.
    if (body->size() > k_max_body_bytes) return too_large_reply();
    return reply_to(*body);
}

boost::asio::awaitable<http::Response> rpc_endpoint(const access::IpAllowList& allowed, http::Request& request)
{
    if (!allowed.allows(request.peer)) co_return access::access_denied_response();

    std::string body;
    try {
        body = co_await http::read_whole_body(*request.body, k_max_body_bytes);
    } catch (const http::BodyError& error) {
        // Only the size limit has its own status. Other BodyErrors become a 400 with their text,
        // and exceptions of other types leave the coroutine.
        if (error.kind() == http::BodyError::Kind::too_large) co_return too_large_reply();
        co_return http::text_response(400, std::string(k_buffer_failure) + error.what());
    }
    co_return reply_to(body);
}

} // namespace orbik::rpc
