#include "http/connection_limits.hpp"

#include "server_fixture.hpp"

#include <nghttp2/nghttp2.h>
#include <sys/socket.h>

namespace orbik::http::testing {
namespace {

using namespace std::chrono_literals;

constexpr ConnectionLimits k_short_limits{
    .request_head = 300ms, .idle = 600ms, .body_progress = 400ms, .send_progress = 500ms};

class TimeLimitsTest : public ServerTest {
protected:
    TimeLimitsTest() : ServerTest(k_short_limits) {}

    static void send_slowly(tcp::socket& s, std::string_view bytes, std::size_t piece, std::chrono::milliseconds pause)
    {
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            asio::write(s, asio::buffer(bytes.substr(at, piece)));
            std::this_thread::sleep_for(pause);
        }
    }
};

TEST_F(TimeLimitsTest, ConnectionsThatSendNoCompleteHeadAreClosedAtTheHeadLimit)
{
    struct Case {
        std::string_view name;
        std::string_view sent;
    };
    const Case cases[] = {
        {"nothing after accept", ""},
        {"half a request line", "GET /a HT"},
        {"half a head", "GET /a HTTP/1.1\r\nHost: h\r\n"},
        {"half the HTTP/2 preface", "PRI * HTTP/2.0\r\n"},
    };
    for (const auto& c : cases) {
        auto s = connect();
        if (!c.sent.empty()) asio::write(s, asio::buffer(c.sent));
        auto end = read_until_closed(s, 2s);
        EXPECT_TRUE(end.closed) << c.name;
        EXPECT_GE(end.after, 200ms) << c.name;
        EXPECT_LE(end.after, 550ms) << c.name; // well before the idle limit

        EXPECT_EQ(end.data, "") << c.name;
    }
    // A head that keeps trickling in is no better: the limit counts from its first byte.
    auto s = connect();
    // Written through the descriptor: the socket object belongs to the reading thread.
    const int fd = s.native_handle();
    std::thread trickle([fd] {
        for (int i = 0; i < 40; ++i) {
            if (::send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL) < 0) break;
            std::this_thread::sleep_for(25ms);
        }
    });
    auto end = read_until_closed(s, 2s);
    trickle.join();
    EXPECT_TRUE(end.closed);
    EXPECT_LE(end.after, 550ms);
}

TEST_F(TimeLimitsTest, IdleKeepAliveConnectionsCloseAtTheIdleLimitAndTheNextHeadGetsItsOwn)
{
    auto s = connect();
    asio::streambuf buf;
    std::string body;
    // Each answer restarts the idle time: three requests spread over more than the idle limit.
    for (int i = 0; i < 3; ++i) {
        asio::write(s, asio::buffer(std::string("GET /keep HTTP/1.1\r\nHost: h\r\n\r\n")));
        EXPECT_TRUE(read_response(s, buf, body).starts_with("HTTP/1.1 200 "));
        std::this_thread::sleep_for(300ms);
    }
    auto idle = read_until_closed(s, 2s);
    EXPECT_TRUE(idle.closed);
    EXPECT_GE(idle.after, 150ms); // 600 ms of idle time, 300 of them spent above
    EXPECT_LE(idle.after, 650ms);

    // A next request begun late in the idle time has the whole head limit from its first byte
    // on, not what was left of the idle time.
    auto t = connect();
    asio::write(t, asio::buffer(std::string("GET /keep HTTP/1.1\r\nHost: h\r\n\r\n")));
    asio::streambuf tbuf;
    EXPECT_TRUE(read_response(t, tbuf, body).starts_with("HTTP/1.1 200 "));
    std::this_thread::sleep_for(500ms);
    asio::write(t, asio::buffer(std::string("GET /keep HTTP/1.1\r\n")));
    auto head = read_until_closed(t, 2s);
    EXPECT_TRUE(head.closed);
    EXPECT_GE(head.after, 200ms);
    EXPECT_LE(head.after, 700ms);
}

TEST_F(TimeLimitsTest, BodyThatStopsComingFailsTheReadButOneThatMovesArrivesWhole)
{
    auto s = connect();
    asio::write(s, asio::buffer(std::string("POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n0123456789")));
    auto end = read_until_closed(s, 2s);
    EXPECT_TRUE(end.closed);
    EXPECT_GE(end.after, 250ms);
    EXPECT_LE(end.after, 900ms);
    // The socket closes first; the handler hears of it a moment later.
    auto handler_saw_failure = [&] {
        std::lock_guard lock(seen_.mutex);
        return seen_.target == "/up" && !seen_.body_error.empty();
    };
    for (int i = 0; i < 100 && !handler_saw_failure(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(handler_saw_failure());

    // 100 bytes over 1.5 s, longer than every limit, each piece well within the body limit.
    const std::string data(100, 'd');
    auto t = connect();
    asio::write(t, asio::buffer(std::string("POST /slow HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n")));
    send_slowly(t, data, 10, 150ms);
    asio::streambuf buf;
    std::string body;
    EXPECT_TRUE(read_response(t, buf, body).starts_with("HTTP/1.1 200 "));
    EXPECT_EQ(body, "echo:" + data);
}

TEST_F(TimeLimitsTest, ReaderThatStopsIsCutAndReleasedButASlowSteadyOneGetsEverything)
{
    tcp::socket stalled(client_io_);
    stalled.open(tcp::v4());
    stalled.set_option(asio::socket_base::receive_buffer_size(4096));
    stalled.connect(server_.local_endpoint());
    asio::write(stalled, asio::buffer(std::string("GET /large HTTP/1.1\r\nHost: h\r\n\r\n")));
    const auto began = std::chrono::steady_clock::now();
    while (released_ == 0 && std::chrono::steady_clock::now() - began < 5s) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(released_, 1);
    EXPECT_LE(std::chrono::steady_clock::now() - began, 3s);

    // 4 MiB at about 1 MiB/s: far longer than the send limit, and never cut.
    auto s = connect();
    asio::write(s, asio::buffer(std::string("GET /large HTTP/1.1\r\nHost: h\r\n\r\n")));
    std::array<char, 64 * 1024> piece;
    std::uint64_t got = 0;
    boost::system::error_code ec;
    while (!ec && got < k_large) {
        got += s.read_some(asio::buffer(piece), ec);
        std::this_thread::sleep_for(60ms);
    }
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_GT(got, k_large); // the body and its header
    EXPECT_EQ(released_, 2);
}

// The bytes an HTTP/2 client sends for a POST of |announced| bytes of which only |sent| come.
std::string h2_upload_that_stops(std::size_t announced, std::size_t sent)
{
    struct Client {
        std::string out;
        std::size_t left;
    } client{{}, sent}; // the session writes the client preface itself
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_send_callback(
        callbacks, [](nghttp2_session*, const std::uint8_t* data, std::size_t length, int, void* user) -> ssize_t {
            static_cast<Client*>(user)->out.append(reinterpret_cast<const char*>(data), length);
            return static_cast<ssize_t>(length);
        });
    nghttp2_session* session = nullptr;
    nghttp2_session_client_new(&session, callbacks, &client);
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0);
    const std::string length = std::to_string(announced);
    auto field = [](std::string_view name, std::string_view value) {
        return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                          NGHTTP2_NV_FLAG_NONE};
    };
    const nghttp2_nv head[] = {field(":method", "POST"), field(":scheme", "http"), field(":authority", "h"),
                               field(":path", "/up"), field("content-length", length)};
    nghttp2_data_provider body{};
    body.read_callback = [](nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t room, std::uint32_t*,
                            nghttp2_data_source*, void* user) -> ssize_t {
        auto& c = *static_cast<Client*>(user);
        if (c.left == 0) return NGHTTP2_ERR_DEFERRED;
        const std::size_t n = std::min(room, c.left);
        std::fill_n(buf, n, 'u');
        c.left -= n;
        return static_cast<ssize_t>(n);
    };
    nghttp2_submit_request(session, nullptr, head, std::size(head), &body, nullptr);
    nghttp2_session_send(session);
    nghttp2_session_del(session);
    return client.out;
}

TEST_F(TimeLimitsTest, Http2BodyThatStopsComingFailsTheStreamsRead)
{
    auto s = connect();
    asio::write(s, asio::buffer(h2_upload_that_stops(100, 10)));
    auto handler_saw_failure = [&] {
        std::lock_guard lock(seen_.mutex);
        return seen_.target == "/up" && !seen_.body_error.empty();
    };
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(250ms);
    EXPECT_FALSE(handler_saw_failure()); // 400 ms of body limit
    while (!handler_saw_failure() && std::chrono::steady_clock::now() - began < 2s) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(handler_saw_failure());
    EXPECT_LE(std::chrono::steady_clock::now() - began, 900ms);
}

TEST_F(TimeLimitsTest, Http2ConnectionWithoutStreamsEndsWithGoaway)
{
    auto s = connect();
    // The client preface and an empty SETTINGS frame.
    const std::string preface = std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + std::string("\0\0\0\4\0\0\0\0\0", 9);
    asio::write(s, asio::buffer(preface));
    auto end = read_until_closed(s, 3s);
    EXPECT_TRUE(end.closed);
    EXPECT_GE(end.after, 500ms);
    EXPECT_LE(end.after, 1500ms); // the GOAWAY, then the close one check later
    bool goaway = false;
    for (std::size_t at = 0; at + 9 <= end.data.size();) {
        const std::size_t length = (std::size_t(std::uint8_t(end.data[at])) << 16) |
            (std::size_t(std::uint8_t(end.data[at + 1])) << 8) | std::uint8_t(end.data[at + 2]);
        if (end.data[at + 3] == 7) goaway = true;
        at += 9 + length;
    }
    EXPECT_TRUE(goaway);
}

TEST_F(TimeLimitsTest, Http2ConnectionWithShortStreamsBetweenChecksIsNotIdle)
{
    auto s = connect();
    asio::write(s,
                asio::buffer(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + std::string("\0\0\0\4\0\0\0\0\0", 9)));
    // GET / on a new stream every 20 ms for twice the idle limit: each is answered at once, so
    // a check rarely sees a stream open, yet the connection was never idle for long.
    std::string received;
    const auto began = std::chrono::steady_clock::now();
    for (std::uint32_t id = 1; std::chrono::steady_clock::now() - began < 1200ms; id += 2) {
        // :method GET, :scheme http, :path /, :authority h (a literal without indexing)
        const char head[] = {
            0,          0,          6,    1,    5,  char(id >> 24), char(id >> 16), char(id >> 8), char(id), char(0x82),
            char(0x86), char(0x84), 0x01, 0x01, 'h'};
        asio::write(s, asio::buffer(head, sizeof head));
        std::this_thread::sleep_for(20ms);
        while (s.available() > 0) {
            char buf[4096];
            received.append(buf, s.read_some(asio::buffer(buf)));
        }
    }
    std::size_t answers = 0;
    bool goaway = false;
    for (std::size_t at = 0; at + 9 <= received.size();) {
        const std::size_t length = (std::size_t(std::uint8_t(received[at])) << 16) |
            (std::size_t(std::uint8_t(received[at + 1])) << 8) | std::uint8_t(received[at + 2]);
        if (received[at + 3] == 1) ++answers;
        if (received[at + 3] == 7) goaway = true;
        at += 9 + length;
    }
    EXPECT_GT(answers, 20u);
    EXPECT_FALSE(goaway);
}

} // namespace
} // namespace orbik::http::testing
