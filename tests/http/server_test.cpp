#include "http/server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace orbik::http {
namespace {

using asio::ip::tcp;

// What the handler saw of the last request.
struct Seen {
    std::mutex mutex;
    std::string method, target, body, header_dump, body_error;
    bool had_peer = false;
};

class FailingStream final : public BodyStream {
public:
    explicit FailingStream(std::size_t good_bytes) : good_(good_bytes) {}
    asio::awaitable<std::size_t> read_some(std::span<char> buf) override
    {
        if (given_ >= good_) throw std::runtime_error("disk went away");
        std::size_t n = std::min(buf.size(), good_ - given_);
        std::fill_n(buf.data(), n, 'x');
        given_ += n;
        co_return n;
    }

private:
    std::size_t good_, given_ = 0;
};

// A body of |size| bytes that counts its own release.
class CountedStream final : public BodyStream {
public:
    CountedStream(std::atomic<int>& released) : released_(released) {}
    ~CountedStream() override { ++released_; }
    asio::awaitable<std::size_t> read_some(std::span<char> buf) override
    {
        std::fill_n(buf.data(), buf.size(), 'y');
        co_return buf.size();
    }

private:
    std::atomic<int>& released_;
};

class ServerTest : public ::testing::Test {
protected:
    explicit ServerTest(const ConnectionLimits& limits = k_connection_limits) : server_{2, limits} {}

    void SetUp() override
    {
        ASSERT_FALSE(server_.listen({asio::ip::make_address("127.0.0.1"), 0}));
        server_.start([this](Request& req) -> asio::awaitable<Response> { co_return co_await handle(req); });
    }

    asio::awaitable<Response> handle(Request& req)
    {
        Response res;
        std::string body;
        std::string error;
        if (req.target != "/unread") {
            try {
                body = co_await read_whole_body(*req.body, 1 << 20);
            } catch (const BodyError& e) {
                error = e.what();
            }
        }
        {
            std::lock_guard lock(seen_.mutex);
            seen_.method = req.method;
            seen_.target = req.target;
            seen_.body = body;
            seen_.body_error = error;
            seen_.had_peer = req.peer.has_value();
            seen_.header_dump.clear();
            for (const auto& h : req.headers) seen_.header_dump += std::string(h.name.view()) + "=" + std::string(h.value.view()) + ";";
        }
        if (req.target == "/fail-early") res.body = Body::streamed(std::make_shared<FailingStream>(0), 1000);
        else if (req.target == "/fail-late") res.body = Body::streamed(std::make_shared<FailingStream>(200000), 400000);
        else if (req.target == "/stream") res.body = Body::streamed(std::make_shared<FailingStream>(300000), 300000);
        else if (req.target == "/large") res.body = Body::streamed(std::make_shared<CountedStream>(released_), k_large);
        else {
            res.headers.add("X-Echo", "1");
            res.body = "echo:" + body;
        }
        co_return res;
    }

    tcp::socket connect()
    {
        tcp::socket s(client_io_);
        s.connect(server_.local_endpoint());
        return s;
    }

    // Reads one response; returns its header block and fills |body| per content-length.
    static std::string read_response(tcp::socket& s, asio::streambuf& buf, std::string& body)
    {
        asio::read_until(s, buf, "\r\n\r\n");
        std::string all(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
        auto end = all.find("\r\n\r\n") + 4;
        std::string head = all.substr(0, end);
        buf.consume(end);
        std::size_t length = 0;
        if (auto p = head.find("content-length: "); p != std::string::npos) length = std::stoul(head.substr(p + 16));
        if (head.find("HEAD-REQUEST") == std::string::npos && buf.size() < length)
            asio::read(s, buf, asio::transfer_exactly(length - buf.size()));
        body.assign(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + static_cast<long>(std::min(length, buf.size())));
        buf.consume(body.size());
        return head;
    }

    struct Ending {
        std::string data;   // everything read
        bool closed;        // the server ended the connection within the time given
        std::chrono::milliseconds after;
    };
    // Reads until the server closes the connection, for at most |within|.
    Ending read_until_closed(tcp::socket& s, std::chrono::milliseconds within)
    {
        Ending out{{}, false, {}};
        const auto began = std::chrono::steady_clock::now();
        asio::async_read(s, asio::dynamic_buffer(out.data), [&](boost::system::error_code, std::size_t) {
            out.closed = true;
            out.after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        });
        client_io_.restart();
        client_io_.run_for(within);
        if (!out.closed) {
            s.cancel();
            client_io_.restart();
            client_io_.run();
            out.closed = false;
        }
        return out;
    }

    static constexpr std::uint64_t k_large = 4 * 1024 * 1024;
    std::atomic<int> released_ = 0;
    asio::io_context client_io_;
    Server server_;
    Seen seen_;
};

TEST_F(ServerTest, RequestReachesHandlerWithHeadersInOrderAndRepeatsKept)
{
    auto s = connect();
    asio::write(s, asio::buffer(std::string("GET /a%20b?x=1 HTTP/1.1\r\nHost: h\r\nCookie: a=1\r\nX-Mixed: v\r\nCookie: b=2\r\n\r\n")));
    asio::streambuf buf;
    std::string body;
    std::string head = read_response(s, buf, body);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(head.find("x-echo: 1\r\n"), std::string::npos);
    EXPECT_NE(head.find("content-length: 5\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\ndate: "), std::string::npos);
    std::lock_guard lock(seen_.mutex);
    EXPECT_EQ(seen_.target, "/a%20b?x=1");
    EXPECT_EQ(seen_.header_dump, "Host=h;Cookie=a=1;X-Mixed=v;Cookie=b=2;");
    EXPECT_TRUE(seen_.had_peer);
}

TEST_F(ServerTest, ChunkedAndPipelinedBodiesArriveWhole)
{
    auto s = connect();
    asio::write(s, asio::buffer(std::string(
                       "POST /one HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"
                       "POST /two HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc")));
    asio::streambuf buf;
    std::string body;
    read_response(s, buf, body);
    EXPECT_EQ(body, "echo:hello world");
    read_response(s, buf, body);
    EXPECT_EQ(body, "echo:abc");
}

TEST_F(ServerTest, ContinueIsSentOnlyWhenTheHandlerReads)
{
    auto s = connect();
    asio::write(s, asio::buffer(std::string("PUT /x HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n")));
    asio::streambuf buf;
    asio::read_until(s, buf, "\r\n\r\n");
    std::string first(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    EXPECT_TRUE(first.starts_with("HTTP/1.1 100 Continue\r\n\r\n"));
    buf.consume(25);
    asio::write(s, asio::buffer(std::string("data")));
    std::string body;
    read_response(s, buf, body);
    EXPECT_EQ(body, "echo:data");

    // The handler never reads: no 100, the answer comes, and the connection closes.
    auto t = connect();
    asio::write(t, asio::buffer(std::string("PUT /unread HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n")));
    asio::streambuf tbuf;
    std::string head = read_response(t, tbuf, body);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(head.find("connection: close\r\n"), std::string::npos);
}

TEST_F(ServerTest, HeadKeepsContentLengthAndSendsNoBody)
{
    auto s = connect();
    asio::write(s, asio::buffer(std::string("HEAD /stream HTTP/1.1\r\nHost: h\r\n\r\nGET /after HTTP/1.1\r\nHost: h\r\n\r\n")));
    asio::streambuf buf;
    asio::read_until(s, buf, "\r\n\r\n");
    std::string all(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    auto end = all.find("\r\n\r\n") + 4;
    EXPECT_NE(all.substr(0, end).find("content-length: 300000\r\n"), std::string::npos);
    buf.consume(end);
    std::string body;
    std::string head = read_response(s, buf, body);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK")) << head;
    EXPECT_EQ(body, "echo:");
}

TEST_F(ServerTest, StreamedBodyFailures)
{
    {
        auto s = connect();
        asio::write(s, asio::buffer(std::string("GET /fail-early HTTP/1.1\r\nHost: h\r\n\r\n")));
        asio::streambuf buf;
        std::string body;
        std::string head = read_response(s, buf, body);
        EXPECT_TRUE(head.starts_with("HTTP/1.1 500 ")) << head;
    }
    {
        auto s = connect();
        asio::write(s, asio::buffer(std::string("GET /fail-late HTTP/1.1\r\nHost: h\r\n\r\n")));
        asio::streambuf buf;
        asio::read_until(s, buf, "\r\n\r\n");
        boost::system::error_code ec;
        asio::read(s, buf, asio::transfer_all(), ec);
        std::string all(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
        EXPECT_TRUE(all.starts_with("HTTP/1.1 200 OK")) << all.substr(0, 40);
        EXPECT_NE(all.find("content-length: 400000"), std::string::npos);
        EXPECT_EQ(ec, asio::error::eof); // closed, not left hanging with a short body
        EXPECT_LT(all.size(), 400000u);
    }
}

TEST_F(ServerTest, MalformedChunkedBodyIsReportedToTheHandler)
{
    auto s = connect();
    asio::write(s, asio::buffer(std::string("POST /bad HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")));
    asio::streambuf buf;
    std::string body;
    read_response(s, buf, body);
    std::lock_guard lock(seen_.mutex);
    EXPECT_FALSE(seen_.body_error.empty());
}

TEST_F(ServerTest, AmbiguousFramingIsRefusedAndEndsTheConnection)
{
    struct Case {
        std::string_view head; // after the request line
        bool accepted;
    };
    const Case cases[] = {
        {"Host: h\r\nTransfer-Encoding: xchunked\r\n", false},
        {"Host: h\r\nTransfer-Encoding: chunked, identity\r\n", false},
        {"Host: h\r\nTransfer-Encoding: gzip\r\n", false},
        {"Host: h\r\nTransfer-Encoding: chunked, chunked\r\n", false},
        {"Host: h\r\nTransfer-Encoding: xchunked\r\nContent-Length: 3\r\n", false},
        {"\r\n", false}, // the blank line below ends the head: no Host at all
        {"Host: h\r\nHost: h\r\n", false},
        {"Host: a\r\nhost: b\r\n", false},
        {"Host: h\r\nTransfer-Encoding: Chunked\r\n", true},
        {"HOST: h\r\nContent-Length: 0\r\n", true},
        {"Host:\r\n", true}, // an empty Host is allowed for a target without authority
    };
    for (const auto& c : cases) {
        auto s = connect();
        std::string request = "POST /framed HTTP/1.1\r\n" + std::string(c.head);
        if (c.head != "\r\n") request += "\r\n";
        if (c.head.find("hunked") != std::string_view::npos) request += "0\r\n\r\n";
        // What a proxy could read as this request's body, and this server as a second request.
        request += "GET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n";
        asio::write(s, asio::buffer(request));
        if (!c.accepted) {
            auto end = read_until_closed(s, std::chrono::seconds(2));
            EXPECT_TRUE(end.closed) << c.head;
            EXPECT_TRUE(end.data.starts_with("HTTP/1.1 400 ")) << c.head << end.data;
            EXPECT_EQ(end.data.find("HTTP/1.1", 1), std::string::npos) << c.head << end.data;
        } else {
            asio::streambuf buf;
            std::string body;
            EXPECT_TRUE(read_response(s, buf, body).starts_with("HTTP/1.1 200 ")) << c.head;
            EXPECT_TRUE(read_response(s, buf, body).starts_with("HTTP/1.1 200 ")) << c.head;
        }
    }
    std::lock_guard lock(seen_.mutex);
    EXPECT_EQ(seen_.target, "/smuggled"); // only after an accepted case
}

TEST_F(ServerTest, Http10RequestsNeedNoHost)
{
    auto s = connect();
    asio::write(s, asio::buffer(std::string("GET /old HTTP/1.0\r\n\r\n")));
    asio::streambuf buf;
    std::string body;
    EXPECT_TRUE(read_response(s, buf, body).starts_with("HTTP/1.1 200 "));
    EXPECT_EQ(body, "echo:");
}

TEST_F(ServerTest, ImmediateAnswersSkipTheAsyncHandlerAndFailuresBecome500)
{
    std::atomic<int> later_calls = 0;
    Server split{1};
    ASSERT_FALSE(split.listen({asio::ip::make_address("127.0.0.1"), 0}));
    split.start(Handler(
        [](Request& req) -> std::optional<Response> {
            if (req.target == "/now-throws") throw std::runtime_error("broken");
            Response r;
            if (req.target == "/whole") {
                auto body = req.body->whole_if_arrived();
                if (!body) return std::nullopt;
                r.body = "whole:" + std::string(*body);
                return r;
            }
            if (req.target != "/now") return std::nullopt;
            r.body = "now";
            return r;
        },
        [&later_calls](Request& req) -> asio::awaitable<Response> {
            ++later_calls;
            Response r;
            r.body = "later:" + co_await read_whole_body(*req.body, 1024);
            co_return r;
        }));
    tcp::socket s(client_io_);
    s.connect(split.local_endpoint());
    asio::streambuf buf;
    auto expect_answers = [&](std::initializer_list<std::pair<std::string_view, std::string_view>> expected) {
        for (const auto& [status, text] : expected) {
            std::string body;
            std::string head = read_response(s, buf, body);
            EXPECT_TRUE(head.starts_with(status)) << head;
            EXPECT_EQ(body, text);
        }
    };
    // Pipelined on one connection: both paths keep the order of the answers, and a body that
    // came with its header is taken whole without eating into the next request.
    asio::write(s, asio::buffer(std::string("GET /now HTTP/1.1\r\nHost: h\r\n\r\nGET /later HTTP/1.1\r\nHost: h\r\n\r\n"
                                            "POST /whole HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nabcde"
                                            "GET /now HTTP/1.1\r\nHost: h\r\n\r\n")));
    expect_answers({{"HTTP/1.1 200 OK\r\n", "now"}, {"HTTP/1.1 200 OK\r\n", "later:"},
                    {"HTTP/1.1 200 OK\r\n", "whole:abcde"}, {"HTTP/1.1 200 OK\r\n", "now"}});
    // A body still on its way goes to the asynchronous handler.
    asio::write(s, asio::buffer(std::string("POST /whole HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nab")));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    asio::write(s, asio::buffer(std::string("cde")));
    expect_answers({{"HTTP/1.1 200 OK\r\n", "later:abcde"}});
    EXPECT_EQ(later_calls, 2);
    asio::write(s, asio::buffer(std::string("GET /now-throws HTTP/1.1\r\nHost: h\r\n\r\n")));
    expect_answers({{"HTTP/1.1 500 ", ""}});
    split.stop();
}

} // namespace
} // namespace orbik::http

namespace orbik::http {
namespace {

using namespace std::chrono_literals;

constexpr ConnectionLimits k_short_limits{.request_head = 300ms, .idle = 600ms, .body_progress = 400ms,
                                          .send_progress = 500ms};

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
    std::thread trickle([&] {
        boost::system::error_code ec;
        for (int i = 0; i < 40 && !ec; ++i) {
            asio::write(s, asio::buffer("X-Slow: 1\r\n", 11), ec);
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

} // namespace
} // namespace orbik::http
