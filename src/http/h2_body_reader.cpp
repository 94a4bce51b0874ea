/*
 * Hands a request body to its handler out of the stream's buffer, sleeping on a per-stream timer
 * while that is empty. Each piece taken is reported to the connection. The reader holds both only
 * weakly, so a vanished stream or connection becomes a BodyError when reading.
 */
#include "http/field_values.hpp"
#include "http/h2_connection.hpp"
#include "http/h2_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>

namespace orbik::http {

asio::awaitable<std::size_t> H2BodyReader::read_some(std::span<char> buf)
{
    auto stream = stream_.lock();
    auto connection = connection_.lock();
    if (!stream || !connection) throw BodyError(BodyError::Kind::broken, "stream closed before the body was complete");
    auto& s = *stream;
    started_ = true;
    // Buffered bytes go out before any loss or end is looked at. The end is tested before closure,
    // so a complete body on a closed stream still ends with 0.
    while (s.buffered == 0) {
        if (s.body_lost) throw BodyError(BodyError::Kind::broken, "stream closed before the body was read");
        if (s.body_ended) co_return 0;
        if (s.closed || connection->is_closed())
            throw BodyError(BodyError::Kind::broken, "stream closed before the body was complete");
        if (!s.body_signal) s.body_signal.emplace(s.executor);
        // Each wait gets the full limit again. A cancelled wait sets ec and the loop looks at the
        // state anew.
        s.body_signal->expires_after(connection->limits().body_progress);
        auto [ec] = co_await s.body_signal->async_wait(asio::as_tuple(asio::use_awaitable));
        // The wait ran out without a wake-up: nothing came for the whole limit.
        if (!ec && s.buffered == 0 && !s.body_ended && !s.closed && !connection->is_closed())
            throw BodyError(BodyError::Kind::broken, "no body bytes came for too long");
    }
    const std::size_t n = std::min(buf.size(), s.buffered);
    std::memcpy(buf.data(), s.body_bytes.data() + s.body_offset, n);
    s.body_offset += n;
    s.buffered -= n;
    // With 100 bytes held, reading 50 leaves them in place; reading 60 leaves 40, fewer than the
    // offset, so the front is erased.
    if (s.buffered == 0) {
        s.body_bytes.clear();
        s.body_offset = 0;
    } else if (s.body_offset > s.buffered) {
        // A reader that never quite catches up must not keep what it has read.
        s.body_bytes.erase(0, s.body_offset);
        s.body_offset = 0;
    }
    connection->consumed(s, n);
    co_return n;
}

std::optional<std::string_view> H2BodyReader::whole_if_arrived() const
{
    // Before the first read the offset is 0, so the unread bytes start at the front. The view
    // points into the stream's own buffer.
    auto stream = stream_.lock();
    if (!stream || started_ || !stream->body_ended || stream->body_lost) return std::nullopt;
    return std::string_view(stream->body_bytes).substr(0, stream->buffered);
}

std::optional<std::uint64_t> H2BodyReader::announced_length() const
{
    auto stream = stream_.lock();
    if (!stream) return std::nullopt;
    if (auto cl = stream->request.headers.get("content-length")) return parse_decimal(*cl);
    // Without the header, 0 is also the answer after the last byte was read.
    if (stream->body_ended && stream->buffered == 0) return 0;
    return std::nullopt;
}

} // namespace orbik::http
