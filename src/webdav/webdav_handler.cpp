#include "webdav/webdav_handler.hpp"

#include "storage/storage.hpp"
#include "webdav/addressing.hpp"
#include "webdav/errors.hpp"
#include "webdav/methods.hpp"

#include <libxml/parser.h>

#include <string_view>

namespace orbik::webdav {

namespace {

enum class Method {
    propfind,
    proppatch,
    get,
    head,
    put,
    patch,
    mkcol,
    del,
    copy,
    move,
    lock,
    unlock,
    known_only,
    unknown
};

Method method_of(std::string_view name) noexcept
{
    struct Entry {
        std::string_view name;
        Method method;
    };
    static constexpr Entry k_methods[] = {
        {"PROPFIND", Method::propfind},
        {"PROPPATCH", Method::proppatch},
        {"GET", Method::get},
        {"HEAD", Method::head},
        {"PUT", Method::put},
        {"PATCH", Method::patch},
        {"MKCOL", Method::mkcol},
        {"DELETE", Method::del},
        {"COPY", Method::copy},
        {"MOVE", Method::move},
        {"LOCK", Method::lock},
        {"UNLOCK", Method::unlock},
        // Recognised, but no calendar or address-book collection exists to serve them.
        {"REPORT", Method::known_only},
        {"MKCALENDAR", Method::known_only},
        {"MKADDRESSBOOK", Method::known_only},
    };
    for (const auto& e : k_methods)
        if (e.name == name) return e.method;
    return Method::unknown;
}

asio::awaitable<http::Response> dispatch(Method method, DavRequest& request)
{
    switch (method) {
    case Method::propfind: return serve_propfind(request);
    case Method::proppatch: return serve_proppatch(request);
    case Method::get:
    case Method::head: return serve_get_head(request);
    case Method::put: return serve_put(request);
    case Method::patch: return serve_patch(request);
    case Method::mkcol: return serve_mkcol(request);
    case Method::del: return serve_delete(request);
    case Method::copy: return serve_copy_move(request, false);
    case Method::move: return serve_copy_move(request, true);
    case Method::lock: return serve_lock(request);
    case Method::unlock: return serve_unlock(request);
    case Method::known_only:
    case Method::unknown: break;
    }
    return [](http::Response r) -> asio::awaitable<http::Response> { co_return r; }(plain_status(501));
}

// A final "/" names a collection, so a file named with one is not there, whatever the method.
// GET, HEAD and PROPFIND judge it on the status they fetch anyway; UNLOCK touches nothing.
bool checks_final_slash(Method method) noexcept
{
    switch (method) {
    case Method::get:
    case Method::head:
    case Method::propfind:
    case Method::unlock:
    case Method::known_only:
    case Method::unknown: return false;
    default: return true;
    }
}

asio::awaitable<http::Response> answer(http::Request& request, storage::Storage& storage, runtime::BlockingPool& pool)
{
    auto path = resolve_target(request.target);
    if (!path) co_return plain_status(path.error());
    const Method method = method_of(request.method);
    if (path->trailing_slash && !path->is_root() && checks_final_slash(method)) {
        auto info = co_await storage.stat(path->relative());
        if (info && !info->is_collection) co_return storage_error_response(storage::StorageError::not_found);
    }
    DavRequest dav{request, *path, storage, pool};
    co_return co_await dispatch(method, dav);
}

} // namespace

WebDavHandler::WebDavHandler(std::unique_ptr<storage::Storage> storage, runtime::BlockingPool& pool)
    : storage_(std::move(storage)), pool_(pool)
{
    xmlInitParser(); // once, before requests parse on many threads
}

WebDavHandler::~WebDavHandler() = default;

asio::awaitable<http::Response> WebDavHandler::handle(http::Request& request) const
{
    http::Response response;
    bool failed = false;
    try {
        response = co_await answer(request, *storage_, pool_);
    } catch (const http::BodyError& e) {
        response = body_error_response(e);
    } catch (...) {
        failed = true;
    }
    if (failed) response = closing_status(500);
    add_no_cache_headers_for_404(response, request);
    co_return response;
}

} // namespace orbik::webdav
