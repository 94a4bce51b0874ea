#pragma once

#include "http/connection_watch.hpp"
#include "http/h2_session_memory.hpp"
#include "http/h2_stream.hpp"
#include "http/message.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <nghttp2/nghttp2.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace orbik::http {

// One HTTP/2 connection: nghttp2 does the framing, this class moves bytes between it and the
// socket and runs one handler coroutine per request stream. Everything runs on the
// connection's executor, so no member needs a lock.
class H2Connection : public std::enable_shared_from_this<H2Connection> {
public:
    // |watch| is used only while run() runs.
    H2Connection(asio::ip::tcp::socket socket, const Handler& handler, ConnectionWatch& watch);
    ~H2Connection();
    H2Connection(const H2Connection&) = delete;
    H2Connection& operator=(const H2Connection&) = delete;

    asio::awaitable<void> run(std::string initial);

    // Called by a stream's body reader once it has taken |n| bytes, so the peer may send more.
    void consumed(H2Stream& stream, std::size_t n) { give_back(stream, n); }
    bool is_closed() const { return closed_; }
    const ConnectionLimits& limits() const { return limits_; }

    // nghttp2 callbacks, reached through one-line trampolines.
    int on_begin_headers(const nghttp2_frame* frame);
    int on_header(const nghttp2_frame* frame, std::string_view name, std::string_view value, bool static_name);
    int on_frame_recv(const nghttp2_frame* frame);
    int on_data_chunk(std::int32_t stream_id, const std::uint8_t* data, std::size_t len);
    int on_stream_close(std::int32_t stream_id);
    ssize_t read_body(std::int32_t stream_id, std::uint8_t* buf, std::size_t length, std::uint32_t* flags);
    ssize_t take_output(const std::uint8_t* data, std::size_t length);
    int take_data_frame(const nghttp2_frame* frame, const std::uint8_t* frame_header, std::size_t length);

private:
    asio::awaitable<void> read_loop();
    asio::awaitable<void> write_loop();
    // Queues a DATA frame whose payload is small enough to be copied.
    void copy_small_frame(const std::uint8_t* frame_header, std::string_view payload);
    // Answers in place what the handler can answer at once, and runs it as a coroutine
    // otherwise.
    void start_stream(const std::shared_ptr<H2Stream>& stream);
    // Starts the streams whose header came without the end of their body, once the bytes of
    // the current read are taken in.
    void start_waiting_streams();
    asio::awaitable<void> run_stream(std::shared_ptr<H2Stream> stream);
    // Takes the handler's response; true when a streamed body's first piece is to be read
    // (send_first_piece) before the response can be submitted.
    bool take_response(H2Stream& stream);
    asio::awaitable<void> send_first_piece(std::shared_ptr<H2Stream> stream);
    asio::awaitable<void> refill(std::shared_ptr<H2Stream> stream);
    void submit_response(H2Stream& stream);
    void wake_writer() { write_signal_.cancel(); }
    // Returns |n| received body bytes of |stream| to the flow-control windows. Every byte
    // on_data_chunk buffers comes back here exactly once: read by the handler, left unread when
    // it finished, or dropped when the stream closed.
    void give_back(H2Stream& stream, std::size_t n);
    // Gives back and frees the bytes the handler has not read.
    void drop_unread_body(H2Stream& stream);
    // The peer sent its last byte (it may still read): the complete requests are answered, the
    // others reset, and the connection ends once nothing is left to send.
    void end_input();
    // After end_input: whether a handler or a body read may still give the writer something.
    bool work_in_flight() const;
    void close();
    // A time limit ran out: GOAWAY when |gently|, else the socket is closed.
    void stop_for_limit(bool gently);
    // Marks every open stream ended and wakes its body reader and the writer.
    void end_streams();

    asio::ip::tcp::socket socket_;
    const Handler& handler_;
    ConnectionWatch& watch_;
    ConnectionLimits limits_;
    std::optional<asio::ip::tcp::endpoint> peer_;
    H2SessionMemory session_memory_; // outlives session_, which the destructor's body deletes
    nghttp2_session* session_ = nullptr;
    std::unordered_map<std::int32_t, std::shared_ptr<H2Stream>> streams_;
    std::vector<std::shared_ptr<H2Stream>> starting_;
    asio::steady_timer write_signal_;
    // Output gathered for the next socket write: frames nghttp2 built and small DATA payloads
    // are copied into |output_|; larger payloads are referenced where they lie, kept alive by
    // |keep|.
    struct OutputPiece {
        std::size_t offset = 0; // into output_, when |data| is null
        const char* data = nullptr;
        std::size_t size = 0;
        std::shared_ptr<const void> keep;
    };
    std::string output_;
    std::vector<OutputPiece> pieces_;
    std::size_t pending_bytes_ = 0;
    bool closed_ = false;
    bool input_ended_ = false;
};

} // namespace orbik::http
