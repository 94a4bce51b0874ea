/*
 * Sends raw request bytes to a running server over TCP sockets and checks the bytes that come
 * back, so that framing, answer order and connection closing are tested as a client meets them.
 * Answers are read into a streambuf kept as long as its socket, because one read may also bring
 * bytes of the next answer. What the handler saw comes back through seen_, which is read under its
 * mutex once the answer has arrived. The last test starts a server of its own to pair an immediate
 * handler with an asynchronous one.
 */
#include "http/server.hpp"

#include "server_fixture.hpp"

namespace orbik::http::testing {
namespace {

TEST_F(ServerTest, RequestReachesHandlerWithHeadersInOrderAndRepeatsKept)
{
    auto s = connect();
    asio::write(s,
                asio::buffer(std::string(
                    "GET /a%20b?x=1 HTTP/1.1\r\nHost: h\r\nCookie: a=1\r\nX-Mixed: v\r\nCookie: b=2\r\n\r\n")));
    asio::streambuf buf;
    std::string body;
    std::string head = read_response(s, buf, body);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(head.find("x-echo: 1\r\n"), std::string::npos);
    EXPECT_NE(head.find("content-length: 5\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\ndate: "), std::string::npos);
    std::lock_guard lock(seen_.mutex);
    EXPECT_EQ(seen_.target, "/a%20b?x=1");
    // Field names keep their letter case and the two Cookie lines stay separate around X-Mixed;
    // merging or grouping repeats would give another string.
    EXPECT_EQ(seen_.header_dump, "Host=h;Cookie=a=1;X-Mixed=v;Cookie=b=2;");
    EXPECT_TRUE(seen_.had_peer);
}

TEST_F(ServerTest, ChunkedAndPipelinedBodiesArriveWhole)
{
    auto s = connect();
    // Both requests go out in one write. The chunks carry 5 and 6 bytes, and the zero chunk with
    // its blank line ends the first body right where POST /two begins, so a decoder that stops
    // early or late would spoil the second request.
    asio::write(
        s,
        asio::buffer(std::string(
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
    // The client holds its 4 bytes back until the interim answer arrives, so read_until below
    // would keep waiting if the server read the body silently.
    asio::write(
        s,
        asio::buffer(std::string("PUT /x HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n")));
    asio::streambuf buf;
    asio::read_until(s, buf, "\r\n\r\n");
    std::string first(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    EXPECT_TRUE(first.starts_with("HTTP/1.1 100 Continue\r\n\r\n"));
    // The interim answer is 25 bytes: 21 for the status line and 4 for two line ends. Dropping
    // just these leaves the buffer at the final answer.
    buf.consume(25);
    asio::write(s, asio::buffer(std::string("data")));
    std::string body;
    read_response(s, buf, body);
    EXPECT_EQ(body, "echo:data");

    // The handler never reads: no 100, the answer comes, and the connection closes.
    auto t = connect();
    // The 4 announced bytes are not sent. The server could not tell whether the next bytes are the
    // late body or a new request, hence the close.
    asio::write(t,
                asio::buffer(std::string(
                    "PUT /unread HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n")));
    asio::streambuf tbuf;
    std::string head = read_response(t, tbuf, body);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(head.find("connection: close\r\n"), std::string::npos);

    // HTTP/1.0 has no 1xx answers: the expectation is ignored and the body read as it comes.
    auto u = connect();
    asio::write(u,
                asio::buffer(std::string("PUT /x HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\ndata")));
    asio::streambuf ubuf;
    head = read_response(u, ubuf, body);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
    EXPECT_EQ(body, "echo:data");
}

TEST_F(ServerTest, HeadKeepsContentLengthAndSendsNoBody)
{
    auto s = connect();
    asio::write(
        s, asio::buffer(std::string("HEAD /stream HTTP/1.1\r\nHost: h\r\n\r\nGET /after HTTP/1.1\r\nHost: h\r\n\r\n")));
    asio::streambuf buf;
    // The head announces 300000 bytes that do not follow, so it is read up to its blank line and
    // not by its length.
    asio::read_until(s, buf, "\r\n\r\n");
    std::string all(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    // read_until may also have fetched part of the second answer. end lies just past the blank
    // line, so consume(end) drops the HEAD answer alone, and stray body bytes would show up in
    // front of the next status line.
    auto end = all.find("\r\n\r\n") + 4;
    EXPECT_NE(all.substr(0, end).find("content-length: 300000\r\n"), std::string::npos);
    buf.consume(end);
    std::string body;
    std::string head = read_response(s, buf, body);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK")) << head;
    EXPECT_EQ(body, "echo:");
}

TEST_F(ServerTest, InMemoryBodyTheSocketCannotTakeAtOnceArrivesWholeAndTheConnectionGoesOn)
{
    tcp::socket s(client_io_);
    s.open(tcp::v4());
    // Set between open and connect because TCP settles its window scale in the handshake. A small
    // window makes the server's send stall early.
    s.set_option(asio::socket_base::receive_buffer_size(4096));
    s.connect(server_.local_endpoint());
    asio::write(
        s, asio::buffer(std::string("GET /memory HTTP/1.1\r\nHost: h\r\n\r\nGET /after HTTP/1.1\r\nHost: h\r\n\r\n")));
    // The server fills the sockets meanwhile and has to wait for room.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    asio::streambuf buf;
    std::string body;
    EXPECT_TRUE(read_response(s, buf, body).starts_with("HTTP/1.1 200 OK"));
    EXPECT_TRUE(body == memory_body()) << "body of " << body.size() << " bytes differs";
    EXPECT_TRUE(read_response(s, buf, body).starts_with("HTTP/1.1 200 OK"));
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
        // Unlike the case above, the 200 and its length are out before the failure, so the status
        // can no longer change and closing short is the signal left.
        asio::write(s, asio::buffer(std::string("GET /fail-late HTTP/1.1\r\nHost: h\r\n\r\n")));
        asio::streambuf buf;
        asio::read_until(s, buf, "\r\n\r\n");
        boost::system::error_code ec;
        // transfer_all reads on until an error, and buf still holds what read_until fetched, so
        // the answer is kept from its first byte.
        asio::read(s, buf, asio::transfer_all(), ec);
        std::string all(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
        EXPECT_TRUE(all.starts_with("HTTP/1.1 200 OK")) << all.substr(0, 40);
        EXPECT_NE(all.find("content-length: 400000"), std::string::npos);
        EXPECT_EQ(ec, asio::error::eof); // closed, not left hanging with a short body
        // The size counts head and body together, so staying below 400000 proves that the body is
        // short.
        EXPECT_LT(all.size(), 400000u);
    }
}

TEST_F(ServerTest, MalformedChunkedBodyIsReportedToTheHandler)
{
    auto s = connect();
    asio::write(s,
                asio::buffer(std::string("POST /bad HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")));
    asio::streambuf buf;
    std::string body;
    // Waiting for the answer makes sure the handler has run before seen_ is checked.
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
    // Taken together, the rows say that chunked must be the sole coding, in any letter case, and
    // that an HTTP/1.1 request needs exactly one Host, its name compared without case. A repeated
    // Host is refused even when both values agree.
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
        // This matches chunked, Chunked and xchunked. Those rows get an empty chunked body of 5
        // bytes, while a reader going by Content-Length: 3 would stop after the first line end, so
        // the two readings disagree on where the next request starts.
        if (c.head.find("hunked") != std::string_view::npos) request += "0\r\n\r\n";
        // What a proxy could read as this request's body, and this server as a second request.
        request += "GET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n";
        asio::write(s, asio::buffer(request));
        if (!c.accepted) {
            auto end = read_until_closed(s, std::chrono::seconds(2));
            EXPECT_TRUE(end.closed) << c.head;
            EXPECT_TRUE(end.data.starts_with("HTTP/1.1 400 ")) << c.head << end.data;
            // The search starts at 1 to skip the status line at 0; a hit would mean that the bytes
            // behind the refused head were answered too.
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
    // Incremented in the server's handler and read by the test, hence atomic. It is declared
    // before split so that it outlives the lambda that refers to it.
    std::atomic<int> later_calls = 0;
    Server split{1};
    ASSERT_FALSE(split.listen({asio::ip::make_address("127.0.0.1"), 0}));
    // The first function answers at once or returns nullopt, which hands the request to the
    // coroutine.
    split.start(Handler(
        [](Request& req) -> std::optional<Response> {
            if (req.target == "/now-throws") throw std::runtime_error("broken");
            Response r;
            if (req.target == "/whole") {
                // Empty while part of the body is still on its way. The attempt uses up nothing,
                // as the coroutine later reads "abcde" from its start.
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
    asio::write(s,
                asio::buffer(std::string("GET /now HTTP/1.1\r\nHost: h\r\n\r\nGET /later HTTP/1.1\r\nHost: h\r\n\r\n"
                                         "POST /whole HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nabcde"
                                         "GET /now HTTP/1.1\r\nHost: h\r\n\r\n")));
    expect_answers({{"HTTP/1.1 200 OK\r\n", "now"},
                    {"HTTP/1.1 200 OK\r\n", "later:"},
                    {"HTTP/1.1 200 OK\r\n", "whole:abcde"},
                    {"HTTP/1.1 200 OK\r\n", "now"}});
    // A body still on its way goes to the asynchronous handler.
    asio::write(s, asio::buffer(std::string("POST /whole HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nab")));
    // The pause lets the server meet the request with just "ab" in hand.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    asio::write(s, asio::buffer(std::string("cde")));
    expect_answers({{"HTTP/1.1 200 OK\r\n", "later:abcde"}});
    // /later and the split /whole count here; the /whole that arrived complete does not.
    EXPECT_EQ(later_calls, 2);
    asio::write(s, asio::buffer(std::string("GET /now-throws HTTP/1.1\r\nHost: h\r\n\r\n")));
    expect_answers({{"HTTP/1.1 500 ", ""}});
    split.stop();
}

} // namespace
} // namespace orbik::http::testing
