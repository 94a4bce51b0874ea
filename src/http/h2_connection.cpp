#include "http/h2_connection.hpp"

#include "http/handler_answer.hpp"
#include "http/http_dates.hpp"
#include "http/peer_address.hpp"
#include "http/response_fields.hpp"
#include "http/whole_writes.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cstring>

namespace orbik::http {

namespace {

constexpr auto k_use = asio::as_tuple(asio::use_awaitable);
constexpr std::uint32_t k_max_concurrent_streams = 128;
constexpr std::int32_t k_stream_window = 1 << 20;
constexpr std::int32_t k_connection_window = 1 << 24;
// The same bound HTTP/1.1 requests get, plus room for HPACK's per-field overhead.
constexpr std::size_t k_header_list_limit = 16 * 1024;
// Output gathered from the session before each socket write.
constexpr std::size_t k_write_batch = 128 * 1024;
// A DATA payload up to this size is copied rather than given a buffer of its own: a socket
// write takes at most 16 buffers, so a batch of small answers would otherwise need several
// system calls (and the peer as many reads).
constexpr std::size_t k_copied_payload = 4096;
constexpr std::size_t k_frame_header_size = 9;

// The pointer is the one given to nghttp2_session_server_new3. nghttp2 calls back synchronously,
// from inside nghttp2_session_mem_recv and nghttp2_session_send.
H2Connection& self(void* user_data) { return *static_cast<H2Connection*>(user_data); }

int on_begin_headers_cb(nghttp2_session*, const nghttp2_frame* frame, void* u)
{
    return self(u).on_begin_headers(frame);
}
int on_header_cb(nghttp2_session*, const nghttp2_frame* frame, nghttp2_rcbuf* name, nghttp2_rcbuf* value, std::uint8_t,
                 void* u)
{
    auto text = [](nghttp2_rcbuf* buf) {
        nghttp2_vec v = nghttp2_rcbuf_get_buf(buf);
        return std::string_view(reinterpret_cast<const char*>(v.base), v.len);
    };
    return self(u).on_header(frame, text(name), text(value), nghttp2_rcbuf_is_static(name) != 0);
}
int on_frame_recv_cb(nghttp2_session*, const nghttp2_frame* frame, void* u) { return self(u).on_frame_recv(frame); }
int on_data_chunk_cb(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t len,
                     void* u)
{
    return self(u).on_data_chunk(id, data, len);
}
int on_stream_close_cb(nghttp2_session*, std::int32_t id, std::uint32_t, void* u)
{
    return self(u).on_stream_close(id);
}
ssize_t send_cb(nghttp2_session*, const std::uint8_t* data, std::size_t length, int, void* u)
{
    return self(u).take_output(data, length);
}
int send_data_cb(nghttp2_session*, nghttp2_frame* frame, const std::uint8_t* frame_header, std::size_t length,
                 nghttp2_data_source*, void* u)
{
    return self(u).take_data_frame(frame, frame_header, length);
}
ssize_t read_body_cb(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t length, std::uint32_t* flags,
                     nghttp2_data_source*, void* u)
{
    return self(u).read_body(id, buf, length, flags);
}

} // namespace

H2Connection::H2Connection(asio::ip::tcp::socket socket, const Handler& handler, ConnectionWatch& watch)
    : socket_(std::move(socket)), handler_(handler), watch_(watch), limits_(watch.limits()),
      peer_(peer_address(socket_)), write_signal_(socket_.get_executor())
{
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers_cb);
    nghttp2_session_callbacks_set_on_header_callback2(callbacks, on_header_cb);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv_cb);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk_cb);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close_cb);
    nghttp2_session_callbacks_set_send_callback(callbacks, send_cb);
    nghttp2_session_callbacks_set_send_data_callback(callbacks, send_data_cb);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    // Window updates follow what handlers actually read, so an upload never piles up here.
    nghttp2_option_set_no_auto_window_update(option, 1);
    nghttp2_session_server_new3(&session_, callbacks, this, option, session_memory_.mem());
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);

    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, k_max_concurrent_streams},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(k_stream_window)},
    };
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, k_connection_window);
}

// Runs before the members are destroyed, so session_memory_, which the session frees into, still
// exists.
H2Connection::~H2Connection() { nghttp2_session_del(session_); }

asio::awaitable<void> H2Connection::run(std::string initial)
{
    auto keep = shared_from_this();
    using Phase = ConnectionWatch::Phase;
    watch_.enter(Phase::idle);
    auto attached = watch_.attach([this](bool gently) { stop_for_limit(gently); },
                                  [this](Phase) { return streams_.empty() ? Phase::idle : Phase::busy; });
    if (!initial.empty()) {
        auto rv =
            nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(initial.data()), initial.size());
        if (rv < 0) closed_ = true;
        start_waiting_streams();
    }
    using namespace asio::experimental::awaitable_operators;
    if (!closed_) co_await (read_loop() && write_loop());
    else co_await write_loop();
    close();
    // Handlers still running keep their own stream; the table must not outlive the session.
    streams_.clear();
    starting_.clear();
}

void H2Connection::close()
{
    // The flag alone does not mean the work is done: read_loop and a failed write set closed_ with
    // the socket still open, and the rest must then run.
    if (std::exchange(closed_, true) && !socket_.is_open()) return;
    boost::system::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    end_streams();
}

void H2Connection::stop_for_limit(bool gently)
{
    if (gently && !closed_) {
        // Queues a GOAWAY. Once it is written the session wants neither to read nor to write, and
        // write_loop ends on that.
        nghttp2_session_terminate_session(session_, NGHTTP2_NO_ERROR);
        wake_writer();
        return;
    }
    close();
}

void H2Connection::end_streams()
{
    // Streams are marked and woken but stay in the table; run() clears it after both loops are
    // done. A body reader that wakes with an empty buffer then sees the closed mark and throws.
    for (auto& [id, s] : streams_) {
        s->closed = true;
        s->wake_body_reader();
    }
    wake_writer();
}

asio::awaitable<void> H2Connection::read_loop()
{
    std::array<char, 16384> buf;
    while (!closed_) {
        auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buf), k_use);
        // The client has finished sending but may still be reading, so the connection stays open
        // for answers and write_loop decides when it is over.
        if (ec == asio::error::eof && !closed_) {
            end_input();
            co_return;
        }
        if (ec) break;
        auto rv = nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(buf.data()), n);
        if (rv < 0) break;
        // Comes after the whole read was parsed, so these handlers find any body bytes that
        // arrived with their headers. The writer is woken even if no request came, since the
        // session may have queued acknowledgements or window updates.
        start_waiting_streams();
        wake_writer();
        if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) break;
    }
    // Let the writer flush what nghttp2 still has (a GOAWAY, for one) before the socket goes.
    closed_ = true;
    end_streams();
}

void H2Connection::end_input()
{
    input_ended_ = true;
    nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                          NGHTTP2_NO_ERROR, nullptr, 0);
    // A request whose end never came cannot be answered; its reset wakes the handler's body
    // reader. An answer already given is left to flush.
    for (const auto& [id, s] : streams_)
        if (!s->body_ended && !s->handler_done)
            nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    wake_writer();
}

bool H2Connection::work_in_flight() const
{
    return std::any_of(streams_.begin(), streams_.end(),
                       [](const auto& entry) { return !entry.second->handler_done || entry.second->stream_reading; });
}

ssize_t H2Connection::take_output(const std::uint8_t* data, std::size_t length)
{
    // Tested before adding, so a batch can pass the limit by one frame: at 131071 pending bytes
    // another frame is still taken. The refusal makes nghttp2_session_send return, and write_loop
    // calls it again after writing.
    if (pending_bytes_ >= k_write_batch) return NGHTTP2_ERR_WOULDBLOCK;
    // An offset and not a pointer, because later appends may move output_.
    pieces_.push_back({output_.size(), nullptr, length, nullptr});
    output_.append(reinterpret_cast<const char*>(data), length);
    pending_bytes_ += length;
    return static_cast<ssize_t>(length);
}

int H2Connection::take_data_frame(const nghttp2_frame* frame, const std::uint8_t* frame_header, std::size_t length)
{
    if (pending_bytes_ >= k_write_batch) return NGHTTP2_ERR_WOULDBLOCK;
    auto it = streams_.find(frame->hd.stream_id);
    if (it == streams_.end() || it->second->framed.size != length || frame->data.padlen != 0)
        return NGHTTP2_ERR_CALLBACK_FAILURE;
    auto& stream = it->second;
    auto framed = std::move(stream->framed);
    stream->framed = {};
    if (framed.size <= k_copied_payload) {
        copy_small_frame(frame_header, std::string_view(framed.data, framed.size));
        return 0;
    }
    take_output(frame_header, k_frame_header_size);
    // The stream keeps an owned body alive; nghttp2 may close it before the write is done.
    std::shared_ptr<const void> keep = framed.keep ? std::move(framed.keep) : std::shared_ptr<const void>(stream);
    pieces_.push_back({0, framed.data, framed.size, std::move(keep)});
    pending_bytes_ += framed.size;
    return 0;
}

void H2Connection::copy_small_frame(const std::uint8_t* frame_header, std::string_view payload)
{
    // Joined to the copied piece before it. The frames nghttp2 builds keep a piece each:
    // joining those too moved where a batch of larger answers splits between two writes, and
    // measured slower.
    if (pieces_.empty() || pieces_.back().data) pieces_.push_back({output_.size(), nullptr, 0, nullptr});
    output_.append(reinterpret_cast<const char*>(frame_header), k_frame_header_size);
    if (!payload.empty()) output_.append(payload);
    pieces_.back().size += k_frame_header_size + payload.size();
    pending_bytes_ += k_frame_header_size + payload.size();
}

asio::awaitable<void> H2Connection::write_loop()
{
    std::vector<asio::const_buffer> buffers;
    for (;;) {
        output_.clear();
        pieces_.clear();
        pending_bytes_ = 0;
        if (nghttp2_session_send(session_) != 0) co_return;
        if (!pieces_.empty()) {
            if (!socket_.is_open()) co_return;
            buffers.clear();
            for (const auto& p : pieces_)
                buffers.push_back(p.data ? asio::buffer(p.data, p.size)
                                         : asio::buffer(output_.data() + p.offset, p.size));
            auto [ec, w] = co_await asio::async_write(socket_, buffers, WholeWrites{}, k_use);
            if (ec) {
                // Unblocks the reader, which then ends the connection.
                closed_ = true;
                boost::system::error_code ignored;
                socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
                co_return;
            }
            continue;
        }
        if (closed_) co_return;
        if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) co_return;
        // With no more input, only a handler or a body read can give the writer more; a stream
        // left waiting for window the peer can no longer send never finishes.
        if (input_ended_ && !nghttp2_session_want_write(session_) && !work_in_flight()) co_return;
        write_signal_.expires_at(asio::steady_timer::time_point::max());
        co_await write_signal_.async_wait(k_use);
    }
}

int H2Connection::on_begin_headers(const nghttp2_frame* frame)
{
    // Trailers also begin with a HEADERS frame, but belong to a stream already in the table.
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto stream = std::make_shared<H2Stream>(frame->hd.stream_id, socket_.get_executor());
    stream->request.peer = peer_;
    // The idle limit counts from the last stream's end, not from when a check last saw none.
    if (streams_.empty()) watch_.enter(ConnectionWatch::Phase::busy);
    streams_.emplace(frame->hd.stream_id, std::move(stream));
    return 0;
}

int H2Connection::on_header(const nghttp2_frame* frame, std::string_view name, std::string_view value, bool static_name)
{
    auto it = streams_.find(frame->hd.stream_id);
    if (it == streams_.end()) return 0;
    auto& s = *it->second;
    if (frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0; // trailers are not passed on
    s.header_bytes += name.size() + value.size() + 32;
    if (s.header_bytes > k_header_list_limit) {
        s.headers_too_large = true;
        return 0;
    }
    if (name == ":method") s.request.method = std::string(value);
    else if (name == ":path") s.request.target = std::string(value);
    else if (name == ":authority") s.request.headers.add("host", std::string(value));
    else if (!name.empty() && name[0] != ':')
        // A name from HPACK's static table is library data that lives as long as the process.
        s.request.headers.add(static_name ? HeaderText::lasting(name) : HeaderText(std::string(name)),
                              std::string(value));
    return 0;
}

int H2Connection::on_frame_recv(const nghttp2_frame* frame)
{
    auto it = streams_.find(frame->hd.stream_id);
    if (it == streams_.end()) return 0;
    const std::shared_ptr<H2Stream>& stream = it->second;
    if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
        // A DATA frame's bytes have passed through on_data_chunk by now, so body_ended means that
        // body_bytes lacks nothing still to come.
        stream->body_ended = true;
        stream->wake_body_reader();
    }
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
        // A body that comes in the same read as its header is then at hand when the handler
        // starts, and a small one can be answered without waiting.
        if (stream->body_ended) start_stream(stream);
        else starting_.push_back(stream);
    }
    return 0;
}

int H2Connection::on_data_chunk(std::int32_t stream_id, const std::uint8_t* data, std::size_t len)
{
    auto it = streams_.find(stream_id);
    if (it == streams_.end() || it->second->handler_done) {
        // No reader will take these bytes, so their window is returned at once; otherwise they
        // would count against the connection for good. No wake is needed, as read_loop wakes the
        // writer after each parsed read.
        nghttp2_session_consume(session_, stream_id, len);
        return 0;
    }
    auto& s = *it->second;
    s.body_bytes.append(reinterpret_cast<const char*>(data), len);
    s.buffered += len;
    s.wake_body_reader();
    return 0;
}

int H2Connection::on_stream_close(std::int32_t stream_id)
{
    auto it = streams_.find(stream_id);
    if (it == streams_.end()) return 0;
    auto stream = std::move(it->second);
    streams_.erase(it);
    if (streams_.empty()) watch_.enter(ConnectionWatch::Phase::idle);
    // Set before the body is dropped, because give_back() chooses by it which windows to credit.
    // The local pointer keeps the stream alive after its removal from the table.
    stream->closed = true;
    // Nobody reads a reset upload any more, and its bytes would hold the connection window.
    drop_unread_body(*stream);
    stream->wake_body_reader();
    return 0;
}

void H2Connection::give_back(H2Stream& s, std::size_t n)
{
    if (n == 0) return;
    // A closed stream has no window left, but its bytes still count against the connection's.
    if (s.closed) nghttp2_session_consume_connection(session_, n);
    else nghttp2_session_consume(session_, s.id, n);
    // The session may now have a WINDOW_UPDATE to send, and a sleeping writer would leave the
    // client stalled.
    wake_writer();
}

void H2Connection::drop_unread_body(H2Stream& s)
{
    if (s.buffered == 0) return;
    // The count is returned before it is zeroed. Storage is released too, since the stream may
    // live on for a long response, and views from whole_if_arrived() end here. body_lost makes a
    // later read throw instead of reporting a normal end.
    give_back(s, s.buffered);
    s.body_bytes.clear();
    s.body_bytes.shrink_to_fit();
    s.body_offset = 0;
    s.buffered = 0;
    s.body_lost = true;
}

void H2Connection::start_waiting_streams()
{
    // A stream can be opened and reset within one read; it is then already closed and its handler
    // is never called.
    for (auto& stream : starting_)
        if (!stream->closed && !closed_) start_stream(stream);
    starting_.clear();
}

void H2Connection::start_stream(const std::shared_ptr<H2Stream>& stream)
{
    auto& s = *stream;
    s.is_head = s.request.method == "HEAD";
    // A request without a body gets no reader. The reader refers back to the stream only weakly,
    // so the stream owning it through its request makes no cycle.
    if (!s.body_ended || s.buffered > 0) s.request.body = std::make_shared<H2BodyReader>(shared_from_this(), stream);
    std::optional<Response> now;
    // Tested first, because the fields dropped at the limit leave the request incomplete. A
    // CONNECT request, which may come without :path, gets the 400 below.
    if (s.headers_too_large) {
        now.emplace().status = 431;
    } else if (s.request.method.empty() || s.request.target.empty()) {
        now.emplace().status = 400;
    } else {
        now = answer_at_once(handler_, s.request);
    }
    // A coroutine is spawned only if the handler has no answer at once, or if the answer's body
    // must be read from a stream first.
    if (!now) {
        asio::co_spawn(socket_.get_executor(), run_stream(stream), asio::detached);
        return;
    }
    s.response = std::move(*now);
    if (take_response(s)) asio::co_spawn(socket_.get_executor(), send_first_piece(stream), asio::detached);
}

asio::awaitable<void> H2Connection::run_stream(std::shared_ptr<H2Stream> stream)
{
    auto keep = shared_from_this();
    auto& s = *stream;
    s.response = co_await invoke_handler(handler_, s.request);
    if (take_response(s)) co_await send_first_piece(stream);
}

bool H2Connection::take_response(H2Stream& s)
{
    s.handler_done = true;
    drop_unread_body(s);
    if (closed_ || s.closed) return false;
    if (carries_body(s.response, s.is_head) && s.response.body.is_stream()) return true;
    submit_response(s);
    wake_writer();
    return false;
}

asio::awaitable<void> H2Connection::send_first_piece(std::shared_ptr<H2Stream> stream)
{
    auto keep = shared_from_this();
    auto& s = *stream;
    // Read before the status goes out, so a failing file still becomes a 500.
    co_await refill(stream);
    if (s.stream_failed || s.stream_size == 0) s.response = server_error();
    if (closed_ || s.closed) co_return;
    submit_response(s);
    wake_writer();
}

asio::awaitable<void> H2Connection::refill(std::shared_ptr<H2Stream> stream)
{
    auto& s = *stream;
    s.stream_reading = true;
    const std::uint64_t left = s.response.body.size() - s.sent;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(k_stream_chunk, left));
    // Filled aside and swapped in at the end: read_body may run while this waits, and must
    // not see a buffer that only looks full. The last piece's buffer is filled again once no
    // DATA frame points into it.
    std::shared_ptr<char[]> next;
    if (s.stream_buffer && s.stream_buffer.use_count() == 1 && s.stream_capacity >= want) {
        next = std::move(s.stream_buffer);
    } else {
        next = std::make_shared_for_overwrite<char[]>(want);
        s.stream_capacity = want;
    }
    s.stream_buffer.reset();
    s.stream_size = 0;
    s.stream_pos = 0;
    const std::size_t filled = co_await read_piece(*s.response.body.stream(), std::span<char>(next.get(), want));
    if (filled < want) s.stream_failed = true;
    s.stream_buffer = std::move(next);
    s.stream_size = filled;
    s.stream_reading = false;
}

void H2Connection::submit_response(H2Stream& s)
{
    auto& res = s.response;
    // Typical responses fit on the stack; nghttp2 copies the array, not the texts.
    constexpr std::size_t k_inline_fields = 24;
    std::array<nghttp2_nv, k_inline_fields> inline_nva;
    std::vector<nghttp2_nv> spilled;
    const std::size_t needed = res.headers.size() + 3;
    nghttp2_nv* nva = inline_nva.data();
    if (needed > k_inline_fields) {
        spilled.resize(needed);
        nva = spilled.data();
    }
    std::size_t count = 0;
    auto push = [&](std::string_view name, std::string_view value) {
        nva[count++] = {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                        reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                        NGHTTP2_NV_FLAG_NO_COPY_NAME | NGHTTP2_NV_FLAG_NO_COPY_VALUE};
    };
    s.status_text = std::to_string(res.status);
    push(":status", s.status_text);
    auto needs_lowering = [](const Header& h) { return !h.name.known_lower_case() && has_ascii_upper(h.name); };
    // Reserved first, so that the texts borrowed from it never move.
    s.lowered_names.reserve(
        static_cast<std::size_t>(std::count_if(res.headers.begin(), res.headers.end(), needs_lowering)));
    for (const auto& h : res.headers) {
        if (is_framing_field(h.name)) continue;
        std::string_view name = h.name;
        if (needs_lowering(h)) {
            append_lower(s.lowered_names.emplace_back(), name);
            name = s.lowered_names.back();
        }
        push(name, h.value);
    }
    if (!status_has_no_body(res.status)) {
        s.length_text = std::to_string(res.body.size());
        push("content-length", s.length_text);
    }
    const std::string_view date = current_http_date();
    const std::size_t date_size = std::min(date.size(), s.date_text.size());
    std::copy_n(date.data(), date_size, s.date_text.data());
    push("date", std::string_view(s.date_text.data(), date_size));

    nghttp2_data_provider provider{};
    provider.read_callback = read_body_cb;
    nghttp2_submit_response(session_, s.id, nva, count, carries_body(res, s.is_head) ? &provider : nullptr);
}

ssize_t H2Connection::read_body(std::int32_t stream_id, std::uint8_t*, std::size_t length, std::uint32_t* flags)
{
    auto it = streams_.find(stream_id);
    if (it == streams_.end()) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    auto& s = *it->second;
    const std::uint64_t total = s.response.body.size();
    std::size_t n = 0;
    if (!s.response.body.is_stream()) {
        auto bytes = s.response.body.bytes();
        n = static_cast<std::size_t>(std::min<std::uint64_t>(length, total - s.sent));
        s.framed = {bytes.data() + s.sent, n, nullptr};
    } else {
        if (s.stream_pos == s.stream_size && !s.stream_reading && !s.stream_failed) {
            s.stream_reading = true;
            auto stream = it->second;
            asio::co_spawn(
                socket_.get_executor(),
                [this, keep = shared_from_this(), stream]() -> asio::awaitable<void> {
                    co_await refill(stream);
                    // Only a stream nghttp2 holds as deferred can be resumed; a refill
                    // that finished before read_body returned is picked up there.
                    if (stream->deferred && !closed_ && !stream->closed) {
                        stream->deferred = false;
                        nghttp2_session_resume_data(session_, stream->id);
                        wake_writer();
                    }
                },
                asio::detached);
        }
        if (s.stream_pos == s.stream_size) {
            if (s.stream_failed) {
                nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, s.id, NGHTTP2_INTERNAL_ERROR);
                return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
            }
            s.deferred = true;
            return NGHTTP2_ERR_DEFERRED;
        }
        n = std::min(length, s.stream_size - s.stream_pos);
        s.framed = {s.stream_buffer.get() + s.stream_pos, n, s.stream_buffer};
        s.stream_pos += n;
    }
    s.sent += n;
    *flags |= NGHTTP2_DATA_FLAG_NO_COPY;
    if (s.sent >= total) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
}

} // namespace orbik::http
