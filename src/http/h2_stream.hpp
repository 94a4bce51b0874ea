#pragma once

#include "http/message.hpp"

#include <boost/asio/steady_timer.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orbik::http {

class H2Connection;

// Book-keeping of one HTTP/2 stream: the request being assembled, its body as it arrives,
// and the response as it is handed to the session.
struct H2Stream {
    H2Stream(std::int32_t stream_id, const asio::any_io_executor& ex) : id(stream_id), executor(ex) {}

    const std::int32_t id;
    Request request;
    std::size_t header_bytes = 0;
    bool headers_too_large = false;

    // Request body
    // Received and not yet read: one buffer, consumed from |body_offset| and emptied (keeping
    // its room) once read, so a stream without a body allocates nothing for it.
    std::string body_bytes;
    std::size_t body_offset = 0;
    std::size_t buffered = 0;
    bool body_ended = false;
    bool closed = false;       // the stream was closed or reset; no more frames
    bool handler_done = false; // the handler returned: later body bytes are dropped
    bool body_lost = false;    // unread bytes were dropped: the body can no longer be read whole
    // Wakes a reader waiting for body bytes. Made by the first wait: most streams have no body.
    std::optional<asio::steady_timer> body_signal;
    asio::any_io_executor executor;
    void wake_body_reader()
    {
        if (body_signal) body_signal->cancel();
    }

    // Response: nghttp2 borrows the header texts until the HEADERS frame is sent, so the
    // fields the session adds live here too.
    Response response;
    std::string status_text;
    std::string length_text;
    std::array<char, 32> date_text{};
    std::vector<std::string> lowered_names; // response names that had capitals
    bool is_head = false;
    std::uint64_t sent = 0;
    // For streamed bodies: the piece read last, framed up to |stream_pos|. Shared, since DATA
    // frames sent from it may still wait for the socket when the next piece is read.
    // Empty until the first piece is read.
    std::shared_ptr<char[]> stream_buffer;
    std::size_t stream_capacity = 0;
    std::size_t stream_size = 0;
    std::size_t stream_pos = 0;
    // The body bytes of the DATA frame nghttp2 is about to send, chosen by read_body: the
    // frame goes out from them without a copy.
    struct FramedData {
        const char* data = nullptr;
        std::size_t size = 0;
        std::shared_ptr<const void> keep; // what holds |data|, besides the stream
    } framed;
    bool stream_reading = false;
    bool deferred = false; // nghttp2 waits for resume_data
    bool stream_failed = false;
};

// The request body of one stream, fed by the session and read by the handler. It holds weak
// references: the stream owns it, and a strong one back would keep every stream and its
// connection alive for ever.
class H2BodyReader final : public BodyReader {
public:
    H2BodyReader(std::weak_ptr<H2Connection> connection, std::weak_ptr<H2Stream> stream)
        : connection_(std::move(connection)), stream_(std::move(stream))
    {}
    asio::awaitable<std::size_t> read_some(std::span<char> buf) override;
    std::optional<std::uint64_t> announced_length() const override;
    std::optional<std::string_view> whole_if_arrived() const override;

private:
    std::weak_ptr<H2Connection> connection_;
    std::weak_ptr<H2Stream> stream_;
    bool started_ = false;
};

} // namespace orbik::http
