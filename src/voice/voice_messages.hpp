#pragma once

#include <string>
#include <string_view>

namespace orbik::voice {

// A control message from the client, as far as the session needs it.
struct ClientMessage {
    enum class Type {
        start,
        config,
        stop,
        malformed,     // not a JSON object, or "type" missing, not a string or unknown
        invalid_start, // "start" without a string "context" and a string "mode"
    };
    Type type = Type::malformed;
    std::string mode; // start only
};

ClientMessage parse_client_message(std::string_view text);

// The server's messages, one JSON object each, members in the order the client documents.
std::string transcription_message(std::string_view text, bool is_final);
std::string error_message(std::string_view message, bool recoverable);
std::string status_message(std::string_view state, std::string_view message);

} // namespace orbik::voice
