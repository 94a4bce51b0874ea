#include "routes/router.hpp"

#include "assets/asset_handlers.hpp"
#include "files_api/file_api.hpp"
#include "routes/response_header_layer.hpp"
#include "rpc/rpc_endpoint.hpp"
#include "voice/voice_endpoint.hpp"
#include "webdav/dav_endpoint.hpp"

#include <optional>

namespace orbik::routes {

namespace {

http::Response method_not_allowed(std::string_view allow)
{
    http::Response r;
    r.status = 405;
    r.headers.add("allow", std::string(allow));
    return r;
}

bool is_get_or_head(std::string_view method) { return method == "GET" || method == "HEAD"; }

bool is_dav_path(std::string_view path) { return path == "/dav" || path.starts_with("/dav/"); }

// Without --file-api these paths stay with the fallback, as every other unknown path.
bool takes_file_api(const AppState& state, std::string_view path)
{
    return state.file_api && files_api::FileApi::serves(path);
}

// The answers that need no waiting: pages, assets, wrong methods and RPC calls whose body has
// arrived. Nothing for the requests that do wait, so that most requests cost no coroutine
// frame here.
std::optional<http::Response> answer_in_place(const AppState& state, http::Request& request)
{
    const std::string_view path = request.path();
    if (path == "/" || path == "/editor") {
        if (!is_get_or_head(request.method)) return method_not_allowed("GET,HEAD");
        return assets::index_page(state.allowed_ips, request);
    }
    if (path == "/edit") {
        if (!is_get_or_head(request.method)) return method_not_allowed("GET,HEAD");
        return assets::edit_page(state.allowed_ips, request);
    }
    if (path == "/rpc") {
        if (request.method != "POST") return method_not_allowed("POST");
        return rpc::rpc_answer_at_once(state.allowed_ips, request);
    }
    if (is_dav_path(path) || takes_file_api(state, path)) return std::nullopt;
    // Only a connection that can be taken over carries a WebSocket; elsewhere the path stays
    // the fallback's, as it is without dictation.
    if (path == voice::k_voice_path && state.voice && request.can_take_over) {
        if (request.method != "GET") return method_not_allowed("GET");
        return voice::voice_endpoint(state.allowed_ips, state.voice, request);
    }
    return assets::static_asset(state.allowed_ips, request);
}

// The endpoint of a request answer_in_place leaves alone.
boost::asio::awaitable<http::Response> route_to_endpoint(const AppState& state, http::Request& request)
{
    if (takes_file_api(state, request.path())) return state.file_api->handle(request);
    if (request.path() == "/rpc") return rpc::rpc_endpoint(state.allowed_ips, request);
    return webdav::dav_endpoint(state.allowed_ips, {state.dav_user, state.dav_pass, state.dav_guest},
                                *state.dav_handler, request);
}

// The fields every answer of an endpoint, page or asset carries.
void finish_answer(const webdav::CorsPolicy& cors, http::Response& response)
{
    cors.decorate(response);
    apply_response_headers(response);
}

} // namespace

http::Handler build_router(std::shared_ptr<const AppState> state, webdav::CorsPolicy cors)
{
    // The server holds this handler, and with it the state, while any connection runs; a
    // reference per request would only make the loops' threads contend for its count.
    auto at_once = [state, cors](http::Request& request) -> std::optional<http::Response> {
        if (request.method == "OPTIONS") {
            http::Response preflight = cors.preflight_response();
            apply_response_headers(preflight);
            return preflight;
        }
        std::optional<http::Response> response = answer_in_place(*state, request);
        if (response) finish_answer(cors, *response);
        return response;
    };
    auto later = [state = std::move(state), cors](http::Request& request) -> boost::asio::awaitable<http::Response> {
        http::Response response = co_await route_to_endpoint(*state, request);
        finish_answer(cors, response);
        co_return response;
    };
    return http::Handler(std::move(at_once), std::move(later));
}

} // namespace orbik::routes
