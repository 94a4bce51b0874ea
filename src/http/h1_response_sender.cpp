#include "http/h1_response_sender.hpp"

// GCC 12 sees the coroutine frame's aligned allocation and its sized delete inlined together
// and takes them for a mismatch; Asio pairs them correctly.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "http/h1_response_writer.hpp"
#include "http/handler_answer.hpp"
#include "http/response_fields.hpp"
#include "http/whole_writes.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <vector>

namespace orbik::http {

namespace {
constexpr auto k_use = asio::as_tuple(asio::use_awaitable);
// The most a file sends in one go before the other responses get their turn: those of the
// loop for an in-memory file, those queued for the pool for one sent from disk. A peer on
// loopback takes a whole large file at once, and the others would wait behind it.
constexpr std::size_t k_send_turn = 512 * 1024;
// Below this a copy costs less than the extra system calls of sending from a file.
constexpr std::size_t k_direct_send_threshold = 64 * 1024;

// Direct sends write to the descriptor themselves, so it must not block when the socket is full.
bool prepare_direct_sends(asio::ip::tcp::socket& socket)
{
    boost::system::error_code ec;
    socket.native_non_blocking(true, ec);
    return !ec;
}

// Sends the first |size| bytes of the in-memory file |file|. Its pages are in memory, so
// sendfile never waits for a disk and can run here.
asio::awaitable<bool> send_memory_file(asio::ip::tcp::socket& socket, int file, std::size_t size)
{
    if (!prepare_direct_sends(socket)) co_return false;
    off_t offset = 0;
    while (static_cast<std::size_t>(offset) < size) {
        const std::size_t left = size - static_cast<std::size_t>(offset);
        const std::size_t turn = std::min(left, k_send_turn);
        ssize_t n = ::sendfile(socket.native_handle(), file, &offset, turn);
        if (n > 0) {
            // A shorter send found the socket full: the wait for it gives the others their turn.
            if (static_cast<std::size_t>(n) == turn && turn < left)
                co_await asio::post(socket.get_executor(), asio::use_awaitable);
            continue;
        }
        if (n == 0) co_return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) co_return false;
        auto [wait_ec] = co_await socket.async_wait(asio::socket_base::wait_write, k_use);
        if (wait_ec) co_return false;
    }
    co_return true;
}

// Kept apart from send_h1_response_rest: its frame is large, and that one's must stay small
// enough for the runtime to recycle it on every response.
asio::awaitable<bool> send_streamed_response(asio::ip::tcp::socket& socket, Response& response, BodyStream& stream,
                                             bool keep_alive)
{
    const std::uint64_t length = response.body.size();
    std::vector<char> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(k_stream_chunk, length)));
    const std::size_t first = co_await read_piece(stream, chunk);
    if (first < chunk.size()) {
        co_await send_h1_closing_head(socket, server_error());
        co_return false;
    }

    std::string head = h1_header_block(response, keep_alive);
    std::array<asio::const_buffer, 2> pieces{asio::buffer(head), asio::buffer(chunk.data(), first)};
    if (auto [ec, n] = co_await asio::async_write(socket, pieces, WholeWrites{}, k_use); ec) co_return false;
    std::uint64_t sent = first;
    if (sent < length && !prepare_direct_sends(socket)) co_return false;
    while (sent < length) {
        const auto left = length - sent;
        std::optional<std::size_t> direct;
        try {
            direct = co_await stream.send_to(socket.native_handle(),
                                             static_cast<std::size_t>(std::min<std::uint64_t>(left, k_send_turn)));
        } catch (const std::exception&) {
            co_return false;
        }
        if (direct) {
            if (*direct == 0) {
                auto [ec] = co_await socket.async_wait(asio::socket_base::wait_write, k_use);
                if (ec) co_return false;
            }
            sent += *direct;
            continue;
        }
        std::size_t n = 0;
        try {
            n = co_await stream.read_some(
                std::span<char>(chunk.data(), static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), left))));
        } catch (const std::exception&) {
            co_return false;
        }
        if (n == 0) co_return false;
        if (auto [ec, w] = co_await asio::async_write(socket, asio::buffer(chunk.data(), n), WholeWrites{}, k_use); ec)
            co_return false;
        sent += n;
    }
    co_return true;
}

// True when |response| is sent from memory with one gathered write, not streamed nor sent from
// its file.
bool sent_from_memory(const Response& response, bool send_body)
{
    if (!send_body) return true;
    if (response.body.stream()) return false;
    return response.body.borrowed_file() < 0 || response.body.bytes().size() < k_direct_send_threshold;
}

// A response that is not sent from memory: streamed, or sent from its file.
asio::awaitable<bool> send_from_stream_or_file(asio::ip::tcp::socket& socket, Response& response, bool keep_alive,
                                               std::string& head)
{
    if (BodyStream* stream = response.body.stream())
        co_return co_await send_streamed_response(socket, response, *stream, keep_alive);
    write_h1_header_block(response, keep_alive, head);
    if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(head), k_use); ec) co_return false;
    co_return co_await send_memory_file(socket, response.body.borrowed_file(), response.body.bytes().size());
}

// The header block and body of an in-memory answer, without their first |sent| bytes.
std::array<asio::const_buffer, 2> unsent_pieces(const std::string& head, std::string_view body, std::size_t sent)
{
    std::array<asio::const_buffer, 2> pieces{asio::buffer(head), asio::buffer(body.data(), body.size())};
    const std::size_t from_head = std::min(sent, head.size());
    pieces[0] += from_head;
    pieces[1] += sent - from_head;
    return pieces;
}

} // namespace

std::optional<bool> send_h1_response_at_once(asio::ip::tcp::socket& socket, const Response& response, bool is_head,
                                             bool keep_alive, std::string& head, H1SendProgress& progress)
{
    const bool send_body = carries_body(response, is_head);
    if (!sent_from_memory(response, send_body)) return std::nullopt;
    write_h1_header_block(response, keep_alive, head);
    progress = {true, 0};
    const std::string_view body = send_body ? response.body.bytes() : std::string_view();
    const std::size_t total = head.size() + body.size();
    while (progress.sent < total) {
        const auto pieces = unsent_pieces(head, body, progress.sent);
        iovec vec[2] = {{const_cast<void*>(pieces[0].data()), pieces[0].size()},
                        {const_cast<void*>(pieces[1].data()), pieces[1].size()}};
        msghdr msg{};
        msg.msg_iov = vec;
        msg.msg_iovlen = 2;
        const ssize_t n = ::sendmsg(socket.native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            progress.sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
        return false;
    }
    return true;
}

asio::awaitable<bool> send_h1_response_rest(asio::ip::tcp::socket& socket, Response& response, bool is_head,
                                            bool keep_alive, std::string& head, H1SendProgress progress)
{
    if (!progress.head_written) co_return co_await send_from_stream_or_file(socket, response, keep_alive, head);
    const std::string_view body = carries_body(response, is_head) ? response.body.bytes() : std::string_view();
    auto [ec, n] = co_await asio::async_write(socket, unsent_pieces(head, body, progress.sent), WholeWrites{}, k_use);
    co_return !ec;
}

asio::awaitable<void> send_h1_closing_head(asio::ip::tcp::socket& socket, const Response& response)
{
    const std::string head = h1_header_block(response, false);
    co_await asio::async_write(socket, asio::buffer(head), k_use);
}

} // namespace orbik::http
