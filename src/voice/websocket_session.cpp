#include "voice/websocket_session.hpp"

#include "voice/voice_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace orbik::voice {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using namespace asio::experimental::awaitable_operators;

using Stream = websocket::stream<asio::ip::tcp::socket>;
constexpr auto k_use = asio::as_tuple(asio::use_awaitable);
// Bounds the closing handshake, so a peer that never answers our close frame does not keep
// the connection.
constexpr std::chrono::seconds k_close_timeout{10};

// One message of the client, as the reader hands it on.
struct Inbound {
    enum class Kind { text, binary, oversized, gone };
    Kind kind = Kind::gone;
    std::string data;
};
// Holds one message besides the one being read: a session's memory stays bounded while the
// recogniser works on the message before.
using Inbox = asio::experimental::channel<void(boost::system::error_code, Inbound)>;
constexpr std::size_t k_inbox_capacity = 1;

// Reads one whole message, or stops at k_max_message_bytes + 1 bytes of it.
asio::awaitable<Inbound> read_message(Stream& ws, beast::flat_buffer& buffer)
{
    constexpr std::size_t k_limit = VoiceSession::k_max_message_bytes;
    buffer.clear();
    for (;;) {
        auto [ec, n] = co_await ws.async_read_some(buffer, k_limit + 1 - buffer.size(), k_use);
        if (ec) co_return Inbound{};
        if (buffer.size() > k_limit) co_return Inbound{Inbound::Kind::oversized, {}};
        if (ws.is_message_done()) break;
    }
    co_return Inbound{ws.got_text() ? Inbound::Kind::text : Inbound::Kind::binary,
                      beast::buffers_to_string(buffer.data())};
}

// Passes the client's messages to |inbox| until the connection ends or the inbox closes.
asio::awaitable<void> read_messages(Stream& ws, Inbox& inbox)
{
    beast::flat_buffer buffer;
    for (;;) {
        Inbound message = co_await read_message(ws, buffer);
        const bool last = message.kind == Inbound::Kind::gone || message.kind == Inbound::Kind::oversized;
        auto [ec] = co_await inbox.async_send(boost::system::error_code{}, std::move(message), k_use);
        if (ec || last) co_return;
    }
}

websocket::close_code close_code_for(CloseKind kind)
{
    switch (kind) {
    case CloseKind::normal: return websocket::close_code::normal;
    case CloseKind::policy_violation: return websocket::close_code::policy_error;
    case CloseKind::try_again_later: return websocket::close_code::try_again_later;
    }
    return websocket::close_code::normal;
}

// Sends the step's messages; false when the connection failed.
asio::awaitable<bool> send_all(Stream& ws, const SessionStep& step)
{
    ws.text(true);
    for (const auto& message : step.messages) {
        auto [ec, n] = co_await ws.async_write(asio::buffer(message), k_use);
        if (ec) co_return false;
    }
    co_return true;
}

SessionStep take(VoiceSession& session, const Inbound& message)
{
    if (message.kind == Inbound::Kind::text) return session.on_text(message.data);
    if (message.kind == Inbound::Kind::binary) return session.on_audio(std::as_bytes(std::span(message.data)));
    return session.on_oversized_message();
}

class WebSocketSession final : public http::ConnectionTakeover {
public:
    explicit WebSocketSession(std::shared_ptr<VoiceService> service) : service_(std::move(service)) {}

    asio::awaitable<void> run(asio::ip::tcp::socket socket, http::Request& request, http::Response& answer) override
    {
        try {
            Stream ws(std::move(socket));
            co_await serve(ws, request, answer);
            boost::system::error_code ignored;
            beast::get_lowest_layer(ws).close(ignored);
        } catch (const std::exception&) {
            // The session ends with its connection; the server keeps serving everyone else.
        }
    }

private:
    asio::awaitable<void> serve(Stream& ws, http::Request& request, http::Response& answer)
    {
        // The session's own idle timer decides when a quiet client is let go.
        ws.set_option(
            websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
        ws.set_option(websocket::stream_base::decorator([&answer](websocket::response_type& response) {
            for (const auto& field : answer.headers) response.set(field.name.view(), field.value.view());
        }));
        beast::http::request<beast::http::empty_body> handshake{beast::http::verb::get, request.target, 11};
        for (const auto& field : request.headers) handshake.insert(field.name.view(), field.value.view());
        auto [ec] = co_await ws.async_accept(handshake, k_use);
        if (ec) co_return;

        Inbox inbox(co_await asio::this_coro::executor, k_inbox_capacity);
        co_await (read_messages(ws, inbox) && converse(ws, inbox));
    }

    // Runs the session over the messages in |inbox|, closes as it says, then ends the reader.
    asio::awaitable<void> converse(Stream& ws, Inbox& inbox)
    {
        const std::optional<CloseKind> close = co_await converse_until_closed(ws, inbox);
        // The closing handshake waits for the client, up to k_close_timeout; the session's
        // place and recogniser are already free for others by now.
        if (close) {
            ws.set_option(websocket::stream_base::timeout{k_close_timeout, websocket::stream_base::none(), false});
            co_await ws.async_close(close_code_for(*close), k_use);
        }
        // The reader may wait on the socket or on a full inbox: release both.
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws).close(ignored);
        inbox.close();
    }

    // The close the session asked for; nullopt when the connection ended first.
    asio::awaitable<std::optional<CloseKind>> converse_until_closed(Stream& ws, Inbox& inbox)
    {
        VoiceService& service = *service_;
        std::optional<VoiceService::Admission> admission = service.admit();
        if (!admission) co_return co_await refuse(ws, "Voice service is busy");
        std::optional<VoiceService::Lease> lease;
        co_await service.pool().run(service.lane(), [&service, &lease] {
            try {
                lease.emplace(service.lease_recognizer());
            } catch (const std::exception&) {
                // Told to the client below; the next session tries to load the model again.
            }
        });
        if (!lease) co_return co_await refuse(ws, "Speech recognition is not available");

        std::optional<VoiceSession> session(std::in_place, **lease);
        std::optional<CloseKind> close;
        asio::steady_timer idle(co_await asio::this_coro::executor);
        for (;;) {
            idle.expires_after(service.idle_timeout());
            auto next = co_await (inbox.async_receive(k_use) || idle.async_wait(k_use));
            SessionStep step;
            if (next.index() == 1) {
                step = co_await service.pool().run(service.lane(), [&session] { return session->on_idle_timeout(); });
            } else {
                auto& [ec, message_in] = std::get<0>(next);
                if (ec || message_in.kind == Inbound::Kind::gone) break;
                const Inbound& message = message_in;
                step = co_await service.pool().run(service.lane(),
                                                   [&session, &message] { return take(*session, message); });
            }
            if (!co_await send_all(ws, step)) break;
            if (step.finish_pending) {
                step = co_await service.pool().run(service.lane(),
                                                   [&session] { return session->finish_pending_utterance(); });
                if (!co_await send_all(ws, step)) break;
            }
            if ((close = step.close)) break;
        }
        // Dropping an unfinished utterance is recognition work too.
        co_await service.pool().run(service.lane(), [&session, &lease] {
            session.reset();
            lease.reset();
        });
        co_return close;
    }

    static asio::awaitable<std::optional<CloseKind>> refuse(Stream& ws, std::string_view reason)
    {
        const SessionStep step = VoiceSession::refused(reason);
        if (!co_await send_all(ws, step)) co_return std::nullopt;
        co_return step.close;
    }

    std::shared_ptr<VoiceService> service_;
};

} // namespace

std::shared_ptr<http::ConnectionTakeover> make_websocket_session(std::shared_ptr<VoiceService> service)
{
    return std::make_shared<WebSocketSession>(std::move(service));
}

} // namespace orbik::voice
