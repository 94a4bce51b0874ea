/*
 * Gathers request body bytes into a buffer or a string, and looks into the content of a response
 * body. The readers call read_some again until it returns 0, since one call may give fewer bytes
 * than there is room for. The Body accessors each test one variant: a kind it does not hold gives
 * an empty view, -1 or null.
 */
#include "http/body.hpp"

#include <algorithm>
#include <cstring>

namespace orbik::http {

std::shared_ptr<BodyReader> no_body()
{
    static EmptyBodyReader empty;
    // An empty owner with a separate pointer gives a non-null shared_ptr that has no control block
    // and never deletes the static reader.
    return std::shared_ptr<BodyReader>(std::shared_ptr<void>(), &empty);
}

asio::awaitable<std::size_t> read_until_full(BodyReader& body, std::span<char> buf)
{
    std::size_t filled = 0;
    while (filled < buf.size()) {
        std::size_t n = co_await body.read_some(buf.subspan(filled));
        if (n == 0) break;
        filled += n;
    }
    co_return filled;
}

asio::awaitable<std::size_t> read_until_full(BodyReader& body, std::span<char> buf, std::optional<BodyError>& failure)
{
    try {
        co_return co_await read_until_full(body, buf);
    } catch (const BodyError& e) {
        // Bytes read before the failure go uncounted: the 0 below looks like an empty body, so
        // callers must look at |failure|.
        failure = e;
    }
    co_return 0;
}

std::size_t first_piece_room(const BodyReader& body, std::size_t piece) noexcept
{
    auto announced = body.announced_length();
    // With |piece| 4096, an announced 10 gives 11, so the buffer stays short of full and the end
    // is seen; an announced 4096 gives 4096.
    if (announced && *announced < piece) return static_cast<std::size_t>(*announced) + 1;
    return piece;
}

asio::awaitable<std::size_t> StringBodyReader::read_some(std::span<char> buf)
{
    std::size_t n = std::min(buf.size(), data_.size() - pos_);
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    co_return n;
}

asio::awaitable<std::string> read_whole_body(BodyReader& body, std::size_t limit)
{
    // Read straight into the result: a buffer in this frame would make every call allocate it.
    constexpr std::size_t k_first_room = 4096;
    std::string out;
    std::size_t filled = 0;
    if (auto announced = body.announced_length()) {
        // Checked before the resize, so that an announced length over the limit allocates nothing.
        if (*announced > limit) throw BodyError(BodyError::Kind::too_large, "length limit exceeded");
        out.resize(static_cast<std::size_t>(*announced));
    }
    for (;;) {
        if (filled == out.size()) {
            // Full: one byte tells whether the body goes on, without growing for nothing.
            char probe = 0;
            if (co_await body.read_some(std::span<char>(&probe, 1)) == 0) break;
            if (filled + 1 > limit) throw BodyError(BodyError::Kind::too_large, "length limit exceeded");
            // With limit 5000 and no announced length the sizes go 0, 4096, 5000, and byte 5001
            // throws above. That check also leaves room for the probe byte.
            out.resize(std::min(std::max(out.size() * 2, k_first_room), limit));
            out[filled++] = probe;
            continue;
        }
        std::size_t n = co_await body.read_some(std::span<char>(out.data() + filled, out.size() - filled));
        if (n == 0) break;
        filled += n;
    }
    // Cuts the tail left by doubling, or by a body that ended before its announced length.
    out.resize(filled);
    co_return out;
}

asio::awaitable<std::optional<std::size_t>> BodyStream::send_to(int, std::size_t) { co_return std::nullopt; }

std::uint64_t Body::size() const
{
    struct {
        std::uint64_t operator()(const std::string& s) const { return s.size(); }
        std::uint64_t operator()(const Borrowed& b) const { return b.bytes.size(); }
        std::uint64_t operator()(const Stream& s) const { return s.length; }
    } visitor;
    return std::visit(visitor, content_);
}

std::string_view Body::bytes() const
{
    if (auto* s = std::get_if<std::string>(&content_)) return *s;
    if (auto* b = std::get_if<Borrowed>(&content_)) return {b->bytes.data(), b->bytes.size()};
    return {};
}

int Body::borrowed_file() const
{
    if (auto* b = std::get_if<Borrowed>(&content_)) return b->file;
    return -1;
}

BodyStream* Body::stream() const
{
    if (auto* s = std::get_if<Stream>(&content_)) return s->source.get();
    return nullptr;
}

} // namespace orbik::http
