#include "voice/voice_messages.hpp"

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace orbik::voice {

namespace json = boost::json;

ClientMessage parse_client_message(std::string_view text)
{
    ClientMessage message;
    boost::system::error_code ec;
    const json::value parsed = json::parse(text, ec);
    // The type is still the default, malformed, here and at the later returns that leave it unset,
    // as for an unknown name.
    if (ec || !parsed.is_object()) return message;
    const json::object& object = parsed.get_object();
    const json::value* type = object.if_contains("type");
    if (!type || !type->is_string()) return message;
    const json::string& name = type->get_string();
    if (name == "stop") {
        message.type = ClientMessage::Type::stop;
    } else if (name == "config") {
        message.type = ClientMessage::Type::config;
    } else if (name == "start") {
        const json::value* context = object.if_contains("context");
        const json::value* mode = object.if_contains("mode");
        // The context must be a string but is not kept: {"type":"start","mode":"a"} gives
        // invalid_start, and mode stays empty.
        if (!context || !context->is_string() || !mode || !mode->is_string()) {
            message.type = ClientMessage::Type::invalid_start;
        } else {
            message.type = ClientMessage::Type::start;
            message.mode = mode->get_string();
        }
    }
    return message;
}

std::string transcription_message(std::string_view text, bool is_final)
{
    return R"({"type":"transcription","text":)" + json::serialize(json::string_view(text)) + R"(,"is_final":)" +
        (is_final ? "true" : "false") + "}";
}

std::string error_message(std::string_view message, bool recoverable)
{
    return R"({"type":"error","message":)" + json::serialize(json::string_view(message)) + R"(,"recoverable":)" +
        (recoverable ? "true" : "false") + "}";
}

std::string status_message(std::string_view state, std::string_view message)
{
    return R"({"type":"status","state":)" + json::serialize(json::string_view(state)) + R"(,"message":)" +
        json::serialize(json::string_view(message)) + "}";
}

} // namespace orbik::voice
