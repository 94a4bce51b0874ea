#pragma once

#include "access/ip_allow_list.hpp"
#include "http/message.hpp"
#include "voice/voice_service.hpp"

#include <memory>
#include <string_view>

namespace orbik::voice {

constexpr std::string_view k_voice_path = "/ws/voice";

// The dictation endpoint, for a request that can take its connection over. In this order:
// 403 "Access denied" for a client off the allow-list or a request from another origin
// (Host or Origin not naming the listener), 426 for a request that is no WebSocket upgrade,
// else a 101 whose takeover runs the session on the connection.
http::Response voice_endpoint(const access::IpAllowList& allowed, const std::shared_ptr<VoiceService>& service,
                              http::Request& request);

} // namespace orbik::voice
