#pragma once

#include "http/connection_takeover.hpp"
#include "voice/voice_service.hpp"

#include <memory>

namespace orbik::voice {

// The takeover that completes the WebSocket handshake and then runs one dictation session:
// it reads the client's messages, hands each to a VoiceSession on the recognition lane,
// sends what the session answers and closes when it says so. A session silent for the
// service's idle timeout is told so and closed; one beyond the session limit is told that
// the service is busy.
std::shared_ptr<http::ConnectionTakeover> make_websocket_session(std::shared_ptr<VoiceService> service);

} // namespace orbik::voice
