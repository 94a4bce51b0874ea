#include "http/h1_session.hpp"

// GCC 12 sees the coroutine frame's aligned allocation and its sized delete inlined together
// and takes them for a mismatch; Asio pairs them correctly.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "http/connection_takeover.hpp"
#include "http/h1_parser.hpp"
#include "http/h1_response_sender.hpp"
#include "http/handler_answer.hpp"
#include "http/peer_address.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <array>
#include <cstring>

namespace orbik::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

namespace {

constexpr auto k_use = asio::as_tuple(asio::use_awaitable);
// Beast's own default; requests with larger header blocks are refused with 431.
constexpr std::uint32_t k_header_limit = 8 * 1024;
// An unread request body up to this size is read and dropped to keep the connection;
// a larger one closes it instead.
constexpr std::uint64_t k_drain_limit = 1024 * 1024;
// A body up to this size that came whole with its header is taken at once.
constexpr std::uint64_t k_arrived_limit = 64 * 1024;

using Parser = H1RequestParser;
using Phase = ConnectionWatch::Phase;

struct Connection {
    tcp::socket socket;
    beast::flat_buffer buffer;
    ConnectionWatch& watch;
};

// Streams the body of the request |parser| is reading, answering "Expect: 100-continue"
// when the handler first asks for bytes.
class H1BodyReader final : public BodyReader {
public:
    H1BodyReader(Connection& conn, Parser& parser, bool expects_continue)
        : conn_(conn), parser_(parser), expects_continue_(expects_continue)
    {}

    // Takes the body when it already lies whole in the connection's buffer, so that a handler
    // can have it without waiting. A client waiting for 100-continue has sent none.
    void take_if_arrived()
    {
        if (expects_continue_ || parser_.is_done() || parser_.chunked()) return;
        const auto length = parser_.content_length();
        if (!length || *length > k_arrived_limit || conn_.buffer.size() < *length) return;
        arrived_.resize(static_cast<std::size_t>(*length));
        parser_.set_body_destination(arrived_);
        boost::system::error_code ec;
        while (!ec && !parser_.is_done() && conn_.buffer.size() > 0)
            conn_.buffer.consume(parser_.put(conn_.buffer.data(), ec));
        // Whatever did not come through is read later, after these bytes.
        arrived_.resize(parser_.body_bytes_filled());
    }

    std::optional<std::string_view> whole_if_arrived() const override
    {
        if (started_ || !parser_.is_done()) return std::nullopt;
        return std::string_view(arrived_);
    }

    asio::awaitable<std::size_t> read_some(std::span<char> buf) override
    {
        if (buf.empty()) co_return 0;
        if (arrived_pos_ < arrived_.size()) {
            started_ = true;
            const std::size_t n = std::min(buf.size(), arrived_.size() - arrived_pos_);
            std::memcpy(buf.data(), arrived_.data() + arrived_pos_, n);
            arrived_pos_ += n;
            co_return n;
        }
        if (parser_.is_done()) co_return 0;
        started_ = true;
        if (expects_continue_) {
            expects_continue_ = false;
            static constexpr std::string_view k_continue = "HTTP/1.1 100 Continue\r\n\r\n";
            auto [ec, n] = co_await asio::async_write(conn_.socket, asio::buffer(k_continue), k_use);
            if (ec) throw BodyError(BodyError::Kind::broken, ec.message());
        }
        parser_.set_body_destination(buf);
        // A read may end on a chunk header without body bytes: go on until there are some.
        while (parser_.body_bytes_filled() == 0 && !parser_.is_done()) {
            conn_.watch.enter(Phase::body);
            auto [ec, n] = co_await bhttp::async_read_some(conn_.socket, conn_.buffer, parser_, k_use);
            conn_.watch.enter(Phase::busy);
            if (ec == bhttp::error::need_buffer) ec = {};
            if (ec) {
                failed_ = true;
                throw BodyError(BodyError::Kind::broken,
                                ec == bhttp::error::partial_message
                                    ? std::string("error reading a body from connection")
                                    : ec.message());
            }
        }
        co_return parser_.body_bytes_filled();
    }

    std::optional<std::uint64_t> announced_length() const override
    {
        auto len = parser_.content_length();
        if (len) return *len;
        return parser_.chunked() ? std::nullopt : std::optional<std::uint64_t>(0);
    }

    bool finished() const { return parser_.is_done(); }
    bool failed() const { return failed_; }
    bool started() const { return started_; }
    bool continue_pending() const { return expects_continue_; }

private:
    Connection& conn_;
    Parser& parser_;
    bool expects_continue_;
    bool started_ = false;
    bool failed_ = false;
    std::string arrived_; // taken by take_if_arrived, read from |arrived_pos_|
    std::size_t arrived_pos_ = 0;
};

Request make_request(Parser& parser, const std::optional<tcp::endpoint>& peer)
{
    Request req;
    req.method = std::move(parser.method);
    req.target = std::move(parser.target);
    req.headers = std::move(parser.headers);
    req.peer = peer;
    req.can_take_over = true;
    return req;
}

// Reads the rest of an unread body so the next request can be parsed; false when the
// connection should rather be closed.
asio::awaitable<bool> drain_body(H1BodyReader& body)
{
    if (body.failed()) co_return false;
    if (body.finished()) co_return true;
    // A client waiting for 100-continue has not sent its body; closing is cheaper than
    // inviting it now.
    if (body.continue_pending()) co_return false;
    auto announced = body.announced_length();
    if (!announced || *announced > k_drain_limit) co_return false;
    std::array<char, 16384> scratch;
    try {
        while (co_await body.read_some(scratch) > 0) {}
    } catch (const BodyError&) {
        co_return false;
    }
    co_return true;
}

// Half-closes and reads what the client is still sending, so that its unread upload does not
// make the kernel reset the connection before the client has read the answer.
asio::awaitable<void> linger_close(tcp::socket& socket, ConnectionWatch& watch)
{
    constexpr std::uint64_t k_linger_limit = 4 * 1024 * 1024;
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) co_return;
    std::array<char, 16384> scratch;
    for (std::uint64_t total = 0; total < k_linger_limit;) {
        watch.enter(Phase::body);
        auto [rec, n] = co_await socket.async_read_some(asio::buffer(scratch), k_use);
        if (rec) break;
        total += n;
    }
}

// The empty answer to a request head that could not be read; the connection ends after it.
Response unreadable_request(unsigned status)
{
    Response r;
    r.status = status;
    return r;
}

} // namespace

asio::awaitable<void> serve_h1(tcp::socket socket, beast::flat_buffer buffer, const Handler& handler,
                               ConnectionWatch& watch)
{
    Connection conn{std::move(socket), std::move(buffer), watch};
    // The parser of the head being read; it takes a complete request line out of the buffer.
    const Parser* reading = nullptr;
    // Bytes of the next request, in the buffer or parsed, mean its head has begun.
    auto attached = watch.attach(
        [&conn](bool) {
            boost::system::error_code ignored;
            conn.socket.close(ignored);
        },
        [&conn, &reading](Phase entered) {
            const bool begun = conn.buffer.size() > 0 || (reading && reading->got_some());
            return entered == Phase::idle && begun ? Phase::head : entered;
        });
    const std::optional<tcp::endpoint> peer = peer_address(conn.socket);
    // Kept from request to request, so that their room is allocated once per connection.
    Headers spare_fields;
    std::string head_buffer;
    // The last answer was sent without waiting: it has barely left, and a read now would find
    // nothing and cost a failed call. Serving the loop's other connections first gives the
    // client time to send the next request.
    bool answered_at_once = false;
    for (bool first = true;; first = false) {
        // The first head's time runs from accept.
        if (!first) watch.enter(conn.buffer.size() > 0 ? Phase::head : Phase::idle);
        Parser parser;
        reading = &parser;
        parser.headers = std::move(spare_fields);
        parser.header_limit(k_header_limit);
        parser.body_limit(boost::none);
        if (answered_at_once && conn.buffer.size() == 0)
            co_await asio::post(conn.socket.get_executor(), asio::use_awaitable);
        auto [ec, n] = co_await bhttp::async_read_header(conn.socket, conn.buffer, parser, k_use);
        // The limit checks ask |reading| whether a head has begun; past here it has, and the
        // parser goes with this turn of the loop.
        reading = nullptr;
        if (ec) {
            if (ec == bhttp::error::header_limit) co_await send_h1_closing_head(conn.socket, unreadable_request(431));
            else if (ec != bhttp::error::end_of_stream && ec != asio::error::eof &&
                     ec != asio::error::connection_reset && ec != bhttp::error::partial_message &&
                     ec != asio::error::operation_aborted)
                co_await send_h1_closing_head(conn.socket, unreadable_request(400));
            break;
        }
        watch.enter(Phase::busy);
        Request req = make_request(parser, peer);
        const bool is_head = req.method == "HEAD";
        // An HTTP/1.0 client knows no 1xx answers, so its expectation is ignored.
        auto expect = req.headers.get("expect");
        const bool expects_continue = parser.version >= 11 && expect && header_name_equals(*expect, "100-continue");
        H1BodyReader reader(conn, parser, expects_continue);
        reader.take_if_arrived();
        // Not owned: the reader works on this loop's parser and connection, so it cannot serve
        // anyone past this request anyway, and a shared one would cost an allocation each time.
        req.body = std::shared_ptr<BodyReader>(std::shared_ptr<void>(), &reader);
        bool keep_alive = parser.keep_alive();

        Response res;
        if (auto now = answer_at_once(handler, req)) res = std::move(*now);
        else res = co_await invoke_handler(handler, req);
        if (res.takeover) {
            // The new protocol's first bytes follow the handshake answer; a client that sent
            // anything before it, body or frames, is not speaking that protocol.
            if (reader.finished() && conn.buffer.size() == 0) {
                co_await res.takeover->run(std::move(conn.socket), req, res);
                break;
            }
            res = text_response(400, "Bad request");
            keep_alive = false;
        }
        if (res.close_connection) keep_alive = false;
        if (auto c = res.headers.get("connection"); c && header_name_equals(*c, "close")) keep_alive = false;

        // The next request can only be parsed once this body is consumed.
        // Checked here first: most requests have no body left, and the call costs a frame.
        if (keep_alive && (reader.failed() || !reader.finished()) && !(co_await drain_body(reader))) keep_alive = false;
        H1SendProgress progress;
        std::optional<bool> sent =
            send_h1_response_at_once(conn.socket, res, is_head, keep_alive, head_buffer, progress);
        const bool went_at_once = sent.has_value();
        if (!sent) sent = co_await send_h1_response_rest(conn.socket, res, is_head, keep_alive, head_buffer, progress);
        if (!*sent) break;
        spare_fields = std::move(req.headers);
        spare_fields.clear();
        if (!keep_alive) {
            if (!reader.finished()) co_await linger_close(conn.socket, watch);
            break;
        }
        answered_at_once = went_at_once;
    }
    // After a takeover the socket is moved out, and these calls fail harmlessly.
    boost::system::error_code ignored;
    conn.socket.shutdown(tcp::socket::shutdown_send, ignored);
    conn.socket.close(ignored);
}

} // namespace orbik::http
