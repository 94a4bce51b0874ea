/*
 * Tests the voice endpoint over real loopback connections, from the WebSocket handshake to the
 * close code. The fixture starts an HTTP server whose handler passes requests to voice_endpoint,
 * and a VoiceService that gets its recognisers from a factory. Tests connect with open(), write
 * text or binary messages and read the answers one at a time with next(). The client side blocks,
 * while server and recognition run on other threads, so the order of reads is also the order in
 * which the server sent its messages.
 */
#include "voice/websocket_session.hpp"

#include "fake_recognizer.hpp"
#include "http/server.hpp"
#include "voice/voice_endpoint.hpp"
#include "voice/voice_session.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <thread>

namespace orbik::voice {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

// A fake that takes its time over every block, as a busy recogniser does.
class SlowRecognizer final : public SpeechRecognizer {
public:
    // Must stay well above the waits in the test that uses it: a 100 ms pause, then up to 300 ms
    // for an answer.
    static constexpr std::chrono::milliseconds k_per_block{600};
    void begin_utterance() override { fake_.begin_utterance(); }
    bool feed(std::span<const std::int16_t> samples) override
    {
        // Sleeping blocks the calling thread, so recognition done on the network thread would hold
        // up other requests too.
        std::this_thread::sleep_for(k_per_block);
        return fake_.feed(samples);
    }
    std::string partial() override { return fake_.partial(); }
    std::string end_utterance() override { return fake_.end_utterance(); }

private:
    FakeRecognizer fake_;
};

// The endpoint on a real connection served by one network thread, with fake recognisers, one
// session at most and a short idle timeout.
class WebSocketSessionTest : public ::testing::Test {
protected:
    static constexpr std::chrono::milliseconds k_idle{300};

    void SetUp() override
    {
        // Port 0 lets the system choose a free port. It is read back next, because the service
        // settings and the clients' addresses need it.
        ASSERT_FALSE(server_.listen({asio::ip::make_address("127.0.0.1"), 0}));
        port_ = server_.local_endpoint().port();
        // The service is made after listening, when the port is known, and before the server
        // starts, as the handler uses it.
        service_ = std::make_shared<VoiceService>(
            pool_,
            [this]() -> std::unique_ptr<SpeechRecognizer> {
                // The flag is read when a recogniser is made, so a test sets it before calling
                // open().
                if (slow_) return std::make_unique<SlowRecognizer>();
                return std::make_unique<FakeRecognizer>();
            },
            VoiceSettings{.max_sessions = 1, .listener_port = port_, .idle_timeout = k_idle});
        server_.start(http::Handler(
            [this](http::Request& request) -> std::optional<http::Response> {
                http::Response response = voice_endpoint(access::IpAllowList{}, service_, request);
                // Added to the endpoint's finished response, as an outer layer would do it, so a
                // test can see that the handshake answer keeps such headers.
                response.headers.set("x-frame-options", "ALLOWALL");
                return response;
            },
            nullptr));
    }
    void TearDown() override { server_.stop(); }

    // A client that has opened a session.
    std::unique_ptr<websocket::stream<tcp::socket>> open()
    {
        auto ws = std::make_unique<websocket::stream<tcp::socket>>(io_);
        ws->next_layer().connect(server_.local_endpoint());
        const std::string authority = "127.0.0.1:" + std::to_string(port_);
        // Sends an Origin that names the same host and port as the request itself, as a page
        // served from there would.
        ws->set_option(websocket::stream_base::decorator(
            [authority](websocket::request_type& request) { request.set("origin", "http://" + authority); }));
        // Throws when the upgrade is refused, so a returned stream is always open. The answer's
        // headers stay in response_ until the next open().
        ws->handshake(response_, authority, std::string(k_voice_path));
        return ws;
    }

    // The next text message; "close <code>" when the server closed instead.
    static std::string next(websocket::stream<tcp::socket>& ws)
    {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        ws.read(buffer, ec);
        // A close by the server shows up as a read error, with its code in reason(); other
        // failures get a line of their own, so a comparison shows what went wrong.
        if (ec == websocket::error::closed) return "close " + std::to_string(ws.reason().code);
        if (ec) return "error " + ec.message();
        return beast::buffers_to_string(buffer.data());
    }

    asio::io_context io_;
    http::Server server_{1};
    // After the server: a recognition still running at the end holds work on the server's
    // loop, so the pool must finish it before that loop goes.
    runtime::BlockingPool pool_{4};
    bool slow_ = false;
    std::uint16_t port_ = 0;
    std::shared_ptr<VoiceService> service_;
    websocket::response_type response_;
};

TEST_F(WebSocketSessionTest, HandshakeCarriesTheLayersHeadersAndStopFlushesBeforeTheClose)
{
    auto ws = open();
    EXPECT_EQ(response_["x-frame-options"], "ALLOWALL");
    ws->write(asio::buffer(std::string(R"({"type":"start","context":"","mode":"transcribe"})")));
    // The mode applies to the messages written after it, so it has to go back to text before the
    // stop message.
    ws->binary(true);
    // Bytes of 1 make non-zero samples (0x0101), so the fake counts one word. A single block is
    // too little for a partial, and the final text is the first message.
    ws->write(asio::buffer(std::vector<char>(8192, 1)));
    ws->text(true);
    ws->write(asio::buffer(std::string(R"({"type":"stop"})")));
    EXPECT_EQ(next(*ws), R"({"type":"transcription","text":"said 1","is_final":true})");
    EXPECT_EQ(next(*ws), "close 1000");
}

TEST_F(WebSocketSessionTest, SilentSessionIsToldAndClosed)
{
    auto ws = open();
    ws->write(asio::buffer(std::string(R"({"type":"start","context":"","mode":"transcribe"})")));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(next(*ws), R"({"type":"error","message":"Session idle for too long","recoverable":false})");
    // Only a lower bound is checked, since a loaded machine may answer later.
    EXPECT_GE(std::chrono::steady_clock::now() - started, k_idle);
    EXPECT_EQ(next(*ws), "close 1000");
}

TEST_F(WebSocketSessionTest, OversizedMessageIsRefusedAndTheNextSessionIsServed)
{
    {
        auto ws = open();
        ws->write(asio::buffer(std::string(R"({"type":"start","context":"","mode":"transcribe"})")));
        ws->binary(true);
        // The samples are all zero, but the size alone decides: the message is two bytes over the
        // limit.
        ws->write(asio::buffer(std::vector<char>(VoiceSession::k_max_message_bytes + 2)));
        EXPECT_EQ(next(*ws), R"({"type":"error","message":"Message too large","recoverable":false})");
        EXPECT_EQ(next(*ws), "close 1008");
    }
    // The place of the refused session is free again.
    auto ws = open();
    // A stop without a start is enough to show that this session was admitted; a refused one would
    // report a busy service first.
    ws->write(asio::buffer(std::string(R"({"type":"stop"})")));
    EXPECT_EQ(next(*ws), "close 1000");
}

TEST_F(WebSocketSessionTest, SecondConcurrentSessionIsBusy)
{
    // The first session stays open and takes the only place. The second still completes its
    // handshake and learns of the refusal by a message and close code 1013.
    auto first = open();
    auto second = open();
    EXPECT_EQ(next(*second), R"({"type":"error","message":"Voice service is busy","recoverable":false})");
    EXPECT_EQ(next(*second), "close 1013");
    // The first session must still work after the other was turned away.
    first->write(asio::buffer(std::string(R"({"type":"stop"})")));
    EXPECT_EQ(next(*first), "close 1000");
}

TEST_F(WebSocketSessionTest, BusyRecogniserDelaysNoHttpAnswer)
{
    slow_ = true;
    auto ws = open();
    ws->write(asio::buffer(std::string(R"({"type":"start","context":"","mode":"transcribe"})")));
    ws->binary(true);
    ws->write(asio::buffer(std::vector<char>(8192, 1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the block is being recognised now

    // The same network thread answers a plain request at once: 426, as it is no upgrade.
    const auto asked = std::chrono::steady_clock::now();
    tcp::socket plain(io_);
    plain.connect(server_.local_endpoint());
    const std::string authority = "127.0.0.1:" + std::to_string(port_);
    asio::write(plain, asio::buffer("GET /ws/voice HTTP/1.1\r\nHost: " + authority + "\r\nConnection: close\r\n\r\n"));
    // Twelve characters are exactly the protocol version and status code, and the read waits until
    // all of them have arrived.
    std::string answer(12, '\0');
    asio::read(plain, asio::buffer(answer));
    EXPECT_EQ(answer, "HTTP/1.1 426");
    // The request goes out about 100 ms into a 600 ms block, so an answer within 300 ms comes
    // while the recogniser is still busy.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, SlowRecognizer::k_per_block / 2);

    ws->text(true);
    ws->write(asio::buffer(std::string(R"({"type":"stop"})")));
    EXPECT_EQ(next(*ws), R"({"type":"transcription","text":"said 1","is_final":true})");
    // The session ends before the fixture stops the server, as in the tests above.
    EXPECT_EQ(next(*ws), "close 1000");
}

} // namespace
} // namespace orbik::voice
