#include "http/handler_answer.hpp"

// GCC 12 sees the coroutine frame's aligned allocation and its sized delete inlined together
// and takes them for a mismatch; Asio pairs them correctly.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace orbik::http {

Response server_error()
{
    Response r;
    r.status = 500;
    r.close_connection = true;
    return r;
}

std::optional<Response> answer_at_once(const Handler& handler, Request& request)
{
    if (!handler.at_once) return std::nullopt;
    try {
        return handler.at_once(request);
    } catch (const std::exception&) {}
    return server_error();
}

asio::awaitable<Response> invoke_handler(const Handler& handler, Request& request)
{
    try {
        co_return co_await handler.later(request);
    } catch (const std::exception&) {}
    co_return server_error();
}

asio::awaitable<std::size_t> read_piece(BodyStream& stream, std::span<char> piece)
{
    std::size_t filled = 0;
    try {
        while (filled < piece.size()) {
            const std::size_t n = co_await stream.read_some(piece.subspan(filled));
            if (n == 0) break;
            filled += n;
        }
    } catch (const std::exception&) {}
    co_return filled;
}

} // namespace orbik::http
