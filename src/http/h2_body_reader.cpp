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
    while (s.chunks.empty()) {
        if (s.body_ended) co_return 0;
        if (s.closed || connection->is_closed())
            throw BodyError(BodyError::Kind::broken, "stream closed before the body was complete");
        s.body_signal.expires_at(asio::steady_timer::time_point::max());
        co_await s.body_signal.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    std::size_t n = 0;
    while (n < buf.size() && !s.chunks.empty()) {
        auto& front = s.chunks.front();
        std::size_t take = std::min(buf.size() - n, front.size() - s.chunk_offset);
        std::memcpy(buf.data() + n, front.data() + s.chunk_offset, take);
        n += take;
        s.chunk_offset += take;
        if (s.chunk_offset == front.size()) {
            s.chunks.pop_front();
            s.chunk_offset = 0;
        }
    }
    s.buffered -= n;
    connection->consumed(s, n);
    co_return n;
}

std::optional<std::uint64_t> H2BodyReader::announced_length() const
{
    auto stream = stream_.lock();
    if (!stream) return std::nullopt;
    if (auto cl = stream->request.headers.get("content-length")) {
        std::uint64_t v = 0;
        for (char c : *cl) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return v;
    }
    if (stream->body_ended && stream->chunks.empty()) return 0;
    return std::nullopt;
}

} // namespace orbik::http
