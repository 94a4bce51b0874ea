#include "http/h2_connection.hpp"

#include "http/server.hpp"
#include "server_fixture.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orbik::http {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// The windows the server announces.
constexpr std::int32_t k_stream_window = 1 << 20;
// Room for sixteen full stream windows. The thirty uploads of the reset test need 30 MiB, so they
// cannot all be sent unless the server gives bytes back.
constexpr std::int32_t k_connection_window = 1 << 24;
// 204,800 bytes: more than the default window of 65,535, yet two such replies fit together in one
// k_stream_window.
constexpr std::size_t k_reply_size = 200 * 1024;

// The i / 977 term shifts the letters every 977 bytes, so the text does not simply repeat after 26
// and a lost or misplaced block shows up in a comparison.
std::string pattern(std::size_t size)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 977) % 26);
    return s;
}

// Lets a short reply vouch for an upload of several megabytes. The hashes are comparable because
// the handler and the test run in the same process.
std::string digest(const std::string& body)
{
    return std::to_string(body.size()) + ":" + std::to_string(std::hash<std::string>{}(body));
}

// A blocking client on nghttp2's client session: it keeps to the windows the server grants,
// as a real client does, and shows what the server granted.
class H2Client {
public:
    struct Reply {
        // Stays 0 when no response header arrived, which tells a stream that was reset unanswered
        // from one that got a status.
        int status = 0;
        std::string body;
        bool closed = false;
        std::uint32_t error = 0;
    };

    explicit H2Client(const tcp::endpoint& server, std::int32_t window = 65535) : socket_(io_)
    {
        socket_.connect(server);
        nghttp2_session_callbacks* cb = nullptr;
        nghttp2_session_callbacks_new(&cb);
        nghttp2_session_callbacks_set_send_callback(
            cb, [](nghttp2_session*, const std::uint8_t* data, std::size_t n, int, void* u) -> ssize_t {
                static_cast<H2Client*>(u)->out_.append(reinterpret_cast<const char*>(data), n);
                return static_cast<ssize_t>(n);
            });
        nghttp2_session_callbacks_set_on_header_callback(
            cb,
            [](nghttp2_session*, const nghttp2_frame* f, const std::uint8_t* name, std::size_t name_len,
               const std::uint8_t* value, std::size_t value_len, std::uint8_t, void* u) {
                if (std::string_view(reinterpret_cast<const char*>(name), name_len) == ":status")
                    self(u).replies_[f->hd.stream_id].status =
                        std::stoi(std::string(reinterpret_cast<const char*>(value), value_len));
                return 0;
            });
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
            cb, [](nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t n, void* u) {
                self(u).replies_[id].body.append(reinterpret_cast<const char*>(data), n);
                return 0;
            });
        nghttp2_session_callbacks_set_on_stream_close_callback(
            cb, [](nghttp2_session*, std::int32_t id, std::uint32_t error, void* u) {
                auto& r = self(u).replies_[id];
                r.closed = true;
                r.error = error;
                return 0;
            });
        nghttp2_session_callbacks_set_on_frame_recv_callback(cb, [](nghttp2_session*, const nghttp2_frame* f, void* u) {
            if (f->hd.type == NGHTTP2_GOAWAY) self(u).goaway_ = true;
            return 0;
        });
        nghttp2_session_client_new(&session_, cb, this);
        nghttp2_session_callbacks_del(cb);
        const nghttp2_settings_entry settings[] = {
            {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(window)}};
        nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
        nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, std::max(window, 65535));
    }
    ~H2Client() { nghttp2_session_del(session_); }

    // Submits a request with |body_size| bytes of body; without |ends| the body stays open
    // after them, as an upload still under way.
    std::int32_t submit(std::string method, std::string path, std::size_t body_size = 0, bool ends = true)
    {
        auto nv = [](const std::string& name, const std::string& value) {
            return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                              reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                              value.size(), NGHTTP2_NV_FLAG_NONE};
        };
        const std::string names[] = {":method", ":scheme", ":authority", ":path"};
        const std::string values[] = {std::move(method), "http", "127.0.0.1", std::move(path)};
        nghttp2_nv nva[4];
        for (std::size_t i = 0; i < 4; ++i) nva[i] = nv(names[i], values[i]);
        nghttp2_data_provider provider{};
        Upload* upload = nullptr;
        if (body_size > 0 || !ends) {
            upload = uploads_.emplace_back(std::make_unique<Upload>(Upload{pattern(body_size), 0, ends})).get();
            provider.source.ptr = upload;
            provider.read_callback = [](nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                                        std::uint32_t* flags, nghttp2_data_source* source, void*) -> ssize_t {
                auto& up = *static_cast<Upload*>(source->ptr);
                const std::size_t n = std::min(length, up.data.size() - up.sent);
                std::copy_n(up.data.data() + up.sent, n, buf);
                up.sent += n;
                if (up.sent == up.data.size()) {
                    if (up.ends) *flags |= NGHTTP2_DATA_FLAG_EOF;
                    else if (n == 0) return NGHTTP2_ERR_DEFERRED;
                }
                return static_cast<ssize_t>(n);
            };
        }
        const std::int32_t id =
            nghttp2_submit_request(session_, nullptr, nva, 4, upload ? &provider : nullptr, nullptr);
        if (upload) uploads_by_stream_[id] = upload;
        return id;
    }

    void reset(std::int32_t id) { nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL); }
    std::size_t body_sent(std::int32_t id) const { return uploads_by_stream_.at(id)->sent; }
    const std::string& body_of(std::int32_t id) const { return uploads_by_stream_.at(id)->data; }
    const Reply& reply(std::int32_t id) { return replies_[id]; }
    std::int32_t connection_window() const { return nghttp2_session_get_remote_window_size(session_); }
    std::int32_t stream_window(std::int32_t id) const
    {
        return nghttp2_session_get_stream_remote_window_size(session_, id);
    }
    bool goaway() const { return goaway_; }
    bool eof() const { return eof_; }

    // Writes what the session has queued, then the end of this side of the connection.
    void half_close()
    {
        // Queued requests must leave before the shutdown, since nothing can be written afterwards.
        // Reading stays possible, and half_closed_ keeps later flushes away from the closed
        // direction.
        flush();
        socket_.shutdown(tcp::socket::shutdown_send);
        half_closed_ = true;
    }

    // Exchanges frames until |done| holds or |limit| passes; false on the latter.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            flush();
            if (done()) return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms || eof_) return false;
            pollfd p{socket_.native_handle(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 20))) <= 0) continue;
            char buf[65536];
            boost::system::error_code ec;
            const std::size_t n = socket_.read_some(asio::buffer(buf), ec);
            if (ec) {
                eof_ = true;
                continue;
            }
            if (nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(buf), n) < 0) return false;
        }
    }
    void pump_for(std::chrono::milliseconds time)
    {
        pump_until([] { return false; }, time);
    }

private:
    struct Upload {
        std::string data;
        // Bytes handed to the session for framing. As nghttp2 asks for no more than the windows
        // allow, this also shows how much the server has granted.
        std::size_t sent = 0;
        bool ends = true;
    };
    static H2Client& self(void* u) { return *static_cast<H2Client*>(u); }

    void flush()
    {
        // Serialises whatever the current windows permit; body bytes beyond them stay in their
        // Upload for a later call.
        nghttp2_session_send(session_);
        // After the half-close there is nobody to tell (window updates, acknowledgements).
        if (!half_closed_ && !out_.empty()) asio::write(socket_, asio::buffer(out_));
        // Also done after the half-close, so frames that can no longer be sent do not pile up.
        out_.clear();
    }

    // Must be declared before socket_, which is constructed from it and has to be destroyed first.
    asio::io_context io_;
    tcp::socket socket_;
    nghttp2_session* session_ = nullptr;
    std::string out_;
    std::map<std::int32_t, Reply> replies_;
    std::vector<std::unique_ptr<Upload>> uploads_;
    std::map<std::int32_t, Upload*> uploads_by_stream_;
    bool goaway_ = false;
    bool eof_ = false;
    bool half_closed_ = false;
};

// Handlers by path: /now answers at once; /slow (and /slow-small, with a short body) answers
// after a wait, as work on the blocking pool does; /gate reads nothing until the test opens
// the gate; /partial reads 64 KiB, then waits for the gate; anything else reads its body as it
// comes. Those that read answer with the digest of the body; /fail-early and /fail-late
// stream a body whose reads fail at its start and halfway.
class H2ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port, which the clients learn from local_endpoint. A
        // true result from listen means that it failed.
        ASSERT_FALSE(server_.listen({asio::ip::make_address("127.0.0.1"), 0}));
        server_.start(Handler(
            [](Request& req) -> std::optional<Response> {
                // No value here hands the request over to the coroutine below.
                if (req.target != "/now") return std::nullopt;
                return text_response(200, "now");
            },
            [this](Request& req) -> asio::awaitable<Response> { co_return co_await handle(req); }));
    }
    void TearDown() override
    {
        // Opened before the stop so that handlers still looping on the gate can finish.
        gate_open_ = true;
        server_.stop();
    }

    asio::awaitable<void> pause(std::chrono::milliseconds time)
    {
        // Waiting on a timer suspends this coroutine alone and leaves the server's thread free for
        // other work.
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_after(time);
        co_await timer.async_wait(asio::use_awaitable);
    }

    asio::awaitable<Response> handle(Request& req)
    {
        if (req.target == "/fail-early" || req.target == "/fail-late") {
            const std::size_t good = req.target == "/fail-early" ? 0 : 200000;
            Response r;
            r.body = Body::streamed(std::make_shared<testing::FailingStream>(good), 400000);
            co_return r;
        }
        if (req.target == "/slow" || req.target == "/slow-small") {
            co_await pause(50ms);
            Response r;
            r.body = pattern(req.target == "/slow" ? k_reply_size : 100);
            co_return r;
        }
        std::string body;
        try {
            if (req.target == "/partial") {
                std::vector<char> part(64 * 1024);
                for (std::size_t got = 0; got < part.size();) {
                    const std::size_t n = co_await req.body->read_some(std::span(part).subspan(got));
                    if (n == 0) break;
                    got += n;
                    body.append(part.data() + got - n, n);
                }
            }
            if (req.target == "/gate" || req.target == "/partial")
                while (!gate_open_) co_await pause(2ms);
            body += co_await read_whole_body(*req.body, 8 << 20);
        } catch (const BodyError&) {
            co_return text_response(400, "broken");
        }
        co_return text_response(200, digest(body));
    }

    Server server_{2};
    // Atomic because the test thread sets it while handlers read it on the server's threads.
    std::atomic<bool> gate_open_ = false;
};

TEST_F(H2ConnectionTest, ResetUploadsGiveTheirBytesBackToTheConnectionWindow)
{
    H2Client client(server_.local_endpoint());
    // Each upload fills its stream window and is then reset, read not at all, in part or whole:
    // together they send twice the connection window.
    const char* const paths[] = {"/gate", "/partial", "/read"};
    // The three paths take turns, ten uploads each. If no bytes came back, sixteen uploads would
    // use up the connection window and the seventeenth would stall until the pump's limit.
    for (int i = 0; i < 30; ++i) {
        const std::int32_t id = client.submit("PUT", paths[i % 3], k_stream_window, false);
        ASSERT_TRUE(client.pump_until([&] { return client.body_sent(id) == std::size_t{k_stream_window}; }))
            << "upload " << i << " stalled; connection window " << client.connection_window();
        client.reset(id);
    }
    // nghttp2 announces consumed bytes once they make half the window.
    EXPECT_TRUE(client.pump_until([&] { return client.connection_window() > k_connection_window / 2; }))
        << client.connection_window();

    // After all the resets, an ordinary upload must still get through on the same connection.
    const std::int32_t last = client.submit("PUT", "/read", k_reply_size);
    ASSERT_TRUE(client.pump_until([&] { return client.reply(last).closed; }));
    EXPECT_EQ(client.reply(last).status, 200);
    EXPECT_EQ(client.reply(last).body, digest(client.body_of(last)));
}

TEST_F(H2ConnectionTest, UploadToASlowHandlerWaitsForItsReads)
{
    H2Client client(server_.local_endpoint());
    // Three times what a stream may send unasked, so the upload cannot finish before the handler
    // reads.
    const std::int32_t id = client.submit("PUT", "/gate", 3 * k_stream_window);
    ASSERT_TRUE(client.pump_until([&] { return client.stream_window(id) == 0; }));
    // Leaves time for a window update that should not come; checking at once could miss it.
    client.pump_for(200ms);
    // Nothing read, nothing granted: the server holds one stream window and no more.
    EXPECT_EQ(client.body_sent(id), std::size_t{k_stream_window});
    EXPECT_EQ(client.stream_window(id), 0);
    // At most 15 MiB of the 16 may remain, since the 1 MiB held unread also counts against the
    // connection.
    EXPECT_LE(client.connection_window(), k_connection_window - k_stream_window);

    gate_open_ = true;
    ASSERT_TRUE(client.pump_until([&] { return client.reply(id).closed; }));
    EXPECT_EQ(client.reply(id).status, 200);
    EXPECT_EQ(client.reply(id).body, digest(client.body_of(id)));
}

// As on HTTP/1.1: a body that fails before its status goes out is answered with an empty 500;
// one that fails later can only be cut off, by a reset of its stream.
TEST_F(H2ConnectionTest, StreamedBodyFailures)
{
    H2Client client(server_.local_endpoint(), k_stream_window);
    const std::int32_t early = client.submit("GET", "/fail-early");
    const std::int32_t late = client.submit("GET", "/fail-late");
    ASSERT_TRUE(client.pump_until([&] { return client.reply(early).closed && client.reply(late).closed; }));
    EXPECT_EQ(client.reply(early).status, 500);
    EXPECT_EQ(client.reply(early).body, "");
    EXPECT_EQ(client.reply(early).error, std::uint32_t{NGHTTP2_NO_ERROR});
    EXPECT_EQ(client.reply(late).status, 200);
    EXPECT_EQ(client.reply(late).error, std::uint32_t{NGHTTP2_INTERNAL_ERROR});
    EXPECT_LT(client.reply(late).body.size(), 400000u);
}

// Small bodies are copied into the write and large ones sent from where they lie: mixed in one
// batch, every frame must still come out whole and in order.
TEST_F(H2ConnectionTest, SmallAndLargeAnswersMixedInOneBatch)
{
    H2Client client(server_.local_endpoint(), k_stream_window);
    std::vector<std::int32_t> small, large;
    for (int i = 0; i < 40; ++i) {
        if (i % 8 == 3) large.push_back(client.submit("GET", "/slow"));
        else small.push_back(client.submit("GET", "/slow-small"));
    }
    ASSERT_TRUE(client.pump_until([&] {
        return std::all_of(small.begin(), small.end(), [&](std::int32_t id) { return client.reply(id).closed; }) &&
            std::all_of(large.begin(), large.end(), [&](std::int32_t id) { return client.reply(id).closed; });
    }));
    for (std::int32_t id : small) {
        EXPECT_EQ(client.reply(id).status, 200);
        EXPECT_EQ(client.reply(id).body, pattern(100));
    }
    for (std::int32_t id : large) {
        EXPECT_EQ(client.reply(id).status, 200);
        EXPECT_EQ(client.reply(id).body, pattern(k_reply_size));
    }
}

TEST_F(H2ConnectionTest, HalfClosedClientGetsTheAnswersStillBeingMade)
{
    // The large window is needed because the client cannot extend it after the half-close: both
    // slow replies together take 409,600 bytes, which fits in 1 MiB.
    H2Client client(server_.local_endpoint(), k_stream_window);
    const std::int32_t now = client.submit("GET", "/now");
    const std::int32_t slow[] = {client.submit("GET", "/slow"), client.submit("GET", "/slow")};
    // An upload the client gives up on halfway can never be answered.
    const std::int32_t cut = client.submit("PUT", "/read", 1000, false);
    client.half_close();
    ASSERT_TRUE(client.pump_until([&] { return client.eof(); })) << "the server never closed";
    EXPECT_EQ(client.reply(now).status, 200);
    EXPECT_EQ(client.reply(now).body, "now");
    for (std::int32_t id : slow) {
        EXPECT_TRUE(client.reply(id).closed);
        EXPECT_EQ(client.reply(id).status, 200);
        EXPECT_EQ(client.reply(id).body, pattern(k_reply_size));
    }
    EXPECT_TRUE(client.reply(cut).closed);
    // No response header came for the cut upload; the server ended that stream with a reset
    // instead.
    EXPECT_EQ(client.reply(cut).status, 0);
    EXPECT_EQ(client.reply(cut).error, std::uint32_t{NGHTTP2_CANCEL});
    EXPECT_TRUE(client.goaway());
}

TEST_F(H2ConnectionTest, HalfClosedClientWithoutRoomForTheAnswerIsClosed)
{
    // The answer is larger than the window the client gave, and the client can no longer
    // grant more: the server must end the connection rather than wait for ever.
    H2Client client(server_.local_endpoint());
    // The reply has 204,800 bytes but the default window admits 65,535, leaving 139,265 that can
    // never be sent.
    const std::int32_t id = client.submit("GET", "/slow");
    client.half_close();
    ASSERT_TRUE(client.pump_until([&] { return client.eof(); })) << "the server never closed";
    // Headers are not subject to flow control, so the status arrives although the body is cut off
    // at the window.
    EXPECT_EQ(client.reply(id).status, 200);
    EXPECT_EQ(client.reply(id).body.size(), 65535u);
}

} // namespace
} // namespace orbik::http
