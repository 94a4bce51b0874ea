#include "files_api/file_api.hpp"

#include "access/basic_credentials.hpp"
#include "files_api/api_path.hpp"
#include "files_api/errors.hpp"
#include "files_api/operations.hpp"
#include "files_api/same_origin_guard.hpp"
#include "storage/storage.hpp"
#include "storage/upload_names.hpp"

namespace orbik::files_api {

namespace {

constexpr std::string_view k_listing_path = "/api/files";
constexpr std::string_view k_file_path = "/api/file";

bool is_get_or_head(std::string_view method) { return method == "GET" || method == "HEAD"; }

http::Response method_not_allowed(std::string_view allow)
{
    http::Response r;
    r.status = 405;
    r.headers.add("allow", std::string(allow));
    return r;
}

// File contents are private to the user and must not be cached, sniffed into something
// executable, or embedded by another origin.
void add_protection_headers(http::Response& response)
{
    response.headers.set("x-content-type-options", "nosniff");
    response.headers.set("cross-origin-resource-policy", "same-origin");
    response.headers.set("cache-control", "no-store");
}

} // namespace

FileApi::FileApi(std::unique_ptr<storage::Storage> storage, AccessRules rules)
    : storage_(std::move(storage)), rules_(std::move(rules))
{}

// Defined here, where the storage headers are included, because the class header only
// forward-declares Storage and unique_ptr needs the complete type to delete it.
FileApi::~FileApi() = default;

bool FileApi::serves(std::string_view path) noexcept { return path == k_listing_path || path == k_file_path; }

boost::asio::awaitable<http::Response> FileApi::handle(http::Request& request) const
{
    http::Response response = co_await answer(request);
    add_protection_headers(response);
    co_return response;
}

boost::asio::awaitable<http::Response> FileApi::answer(http::Request& request) const
{
    // Any path other than the listing path is treated as the file route, so a caller must ask
    // serves() first.
    const bool listing = request.path() == k_listing_path;
    const bool reading = is_get_or_head(request.method);
    if (listing && !reading) co_return method_not_allowed("GET,HEAD");
    if (!listing && !reading && request.method != "POST" && request.method != "PUT")
        co_return method_not_allowed("GET,HEAD,POST,PUT");

    // Address and origin are judged before credentials, so a request refused by either gets the
    // denied answer and not the unauthorized one, whatever credentials it carries.
    if (!rules_.allowed_ips.allows(request.peer)) co_return access::access_denied_response();
    if (!comes_from_own_pages(request.headers, rules_.listen_port)) co_return access::access_denied_response();
    if (!rules_.guest_allowed && !access::check_basic_credentials(request.headers, rules_.user, rules_.pass))
        co_return access::unauthorized_response();

    ApiPath path = parse_path_parameter(request.query());
    // A missing parameter is accepted for a listing only, where the empty path means the root. An
    // invalid one is refused on both routes.
    if (path.error && !(listing && *path.error == PathError::missing)) co_return path_error_response(*path.error);
    // Upload temporary files are storage's own: never read, listed into, or written by name.
    if (storage::names_upload(path.relative))
        co_return reading ? storage_error_response(storage::StorageError::not_found)
                          : path_error_response(PathError::invalid);
    // The path is moved into the operation's by-value parameter, so the coroutine owns its text
    // while it is suspended.
    if (listing) co_return co_await serve_listing(*storage_, std::move(path.relative));
    if (reading) co_return co_await serve_file(*storage_, std::move(path.relative));
    // Only POST and PUT get this far, and this is the one place where the request body is used.
    co_return co_await save_file(*storage_, std::move(path.relative), *request.body);
}

} // namespace orbik::files_api
