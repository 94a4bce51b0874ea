#include "voice/voice_endpoint.hpp"

#include "access/same_origin.hpp"
#include "http/field_values.hpp"
#include "voice/websocket_session.hpp"

namespace orbik::voice {

namespace {

// True when the comma-separated |list| holds |token|, ignoring case and blanks around it.
bool has_token(std::string_view list, std::string_view token)
{
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (http::header_name_equals(http::trim(list.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

http::Response upgrade_required()
{
    // The transport owns "upgrade" and drops it from answers; the version names the protocol.
    http::Response response = http::text_response(426, "Upgrade required");
    response.headers.add("sec-websocket-version", "13");
    return response;
}

} // namespace

http::Response voice_endpoint(const access::IpAllowList& allowed, const std::shared_ptr<VoiceService>& service,
                              http::Request& request)
{
    if (!allowed.allows(request.peer)) return access::access_denied_response();
    // A page of another origin could otherwise drive the recogniser from a visitor's browser.
    if (!access::is_same_origin_request(request.headers, service->listener_port()))
        return access::access_denied_response();
    const auto upgrade = request.headers.get("upgrade");
    const auto connection = request.headers.get("connection");
    if (!upgrade || !has_token(*upgrade, "websocket") || !connection || !has_token(*connection, "upgrade"))
        return upgrade_required();
    // The rest of the handshake (key, version) is checked by the WebSocket stream, which
    // refuses a bad one with its own answer.
    http::Response response;
    response.status = 101;
    response.takeover = make_websocket_session(service);
    return response;
}

} // namespace orbik::voice
