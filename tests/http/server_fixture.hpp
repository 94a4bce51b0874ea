#pragma once

// A server on an ephemeral loopback port with a handler that echoes what it read and records
// what it saw, plus the client helpers the HTTP tests share.

#include "http/server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace orbik::http::testing {

using asio::ip::tcp;

// What the handler saw of the last request.
struct Seen {
    // handle() holds this while it writes the fields below; a test must hold it while reading
    // them.
    std::mutex mutex;
    std::string method, target, body, header_dump, body_error;
    bool had_peer = false;
};

// Gives |good_bytes| bytes of 'x' and throws on the next read. If the announced length equals
// |good_bytes|, the throw is met only by a reader that goes past that length.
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
    // Has no end of its own, since each read fills the whole buffer: the length given to
    // Body::streamed bounds the body. The counter is held by reference and must outlive the
    // stream.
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
        // Port 0 lets the system pick a free port; connect() asks the server which one it got.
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
            for (const auto& h : req.headers)
                seen_.header_dump += std::string(h.name.view()) + "=" + std::string(h.value.view()) + ";";
        }
        if (req.target == "/fail-early") res.body = Body::streamed(std::make_shared<FailingStream>(0), 1000);
        else if (req.target == "/fail-late") res.body = Body::streamed(std::make_shared<FailingStream>(200000), 400000);
        else if (req.target == "/stream") res.body = Body::streamed(std::make_shared<FailingStream>(300000), 300000);
        else if (req.target == "/large") res.body = Body::streamed(std::make_shared<CountedStream>(released_), k_large);
        else if (req.target == "/memory") res.body = memory_body();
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
        body.assign(asio::buffers_begin(buf.data()),
                    asio::buffers_begin(buf.data()) + static_cast<long>(std::min(length, buf.size())));
        buf.consume(body.size());
        return head;
    }

    struct Ending {
        std::string data; // everything read
        bool closed;      // the server ended the connection within the time given
        std::chrono::milliseconds after;
    };
    // Reads until the server closes the connection, for at most |within|.
    Ending read_until_closed(tcp::socket& s, std::chrono::milliseconds within)
    {
        Ending out{{}, false, {}};
        const auto began = std::chrono::steady_clock::now();
        // The read completes on end of stream or an error, not on each arrival. The callback
        // refers to |out|, so it must have run before this function returns.
        asio::async_read(s, asio::dynamic_buffer(out.data), [&](boost::system::error_code, std::size_t) {
            out.closed = true;
            out.after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        });
        // An io_context that has run out of work stays stopped until restarted.
        client_io_.restart();
        client_io_.run_for(within);
        // Time ran out: cancel the read and run its callback while |out| still exists. That
        // callback sets closed, so it is put back to false afterwards.
        if (!out.closed) {
            s.cancel();
            client_io_.restart();
            client_io_.run();
            out.closed = false;
        }
        return out;
    }

    // Far more than the sockets between client and server hold, with no two neighbouring
    // stretches alike, so that a piece sent twice or skipped shows.
    static std::string memory_body()
    {
        std::string body(3 * 1024 * 1024, '\0');
        for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
        return body;
    }

    static constexpr std::uint64_t k_large = 4 * 1024 * 1024;
    // Declared before server_ and so destroyed after it: a stream released during the server's
    // teardown can still count itself.
    std::atomic<int> released_ = 0;
    asio::io_context client_io_;
    Server server_;
    Seen seen_;
};

} // namespace orbik::http::testing
