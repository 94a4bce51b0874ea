#include "http/field_values.hpp"
#include "webdav/depth.hpp"
#include "webdav/errors.hpp"
#include "webdav/methods.hpp"
#include "webdav/multistatus.hpp"

#include <optional>

namespace orbik::webdav {

namespace {

// Overwrite: absent or "T" allows replacing the destination, "F" forbids it (RFC 4918 10.6).
std::optional<bool> parse_overwrite(const http::Headers& headers)
{
    auto value = headers.get("overwrite");
    if (!value) return true;
    std::string_view v = http::trim(*value);
    if (v == "T" || v == "t") return true;
    if (v == "F" || v == "f") return false;
    return std::nullopt;
}

// Depth: absent means infinity; a collection is copied alone or whole, so "1" is refused
// (RFC 4918 9.8.3).
std::optional<Depth> copy_depth(const http::Headers& headers)
{
    auto value = headers.get("depth");
    if (!value) return Depth::infinity;
    auto depth = parse_depth(*value);
    if (depth == Depth::one) return std::nullopt;
    return depth;
}

} // namespace

asio::awaitable<http::Response> serve_copy_move(DavRequest& request, bool is_move)
{
    auto header = request.http.headers.get("destination");
    if (!header) co_return plain_status(400);
    auto destination = resolve_destination(http::trim(*header));
    if (!destination) co_return plain_status(destination.error());
    auto overwrite = parse_overwrite(request.http.headers);
    auto depth = copy_depth(request.http.headers);
    // A collection moves whole: MOVE takes no depth but infinity (RFC 4918 9.9.2).
    if (!overwrite || !depth || (is_move && *depth != Depth::infinity)) co_return plain_status(400);

    // The root is neither moved nor replaced, nothing is copied or moved into itself, and no
    // destination holding its source is replaced. Storage judges the same again after links.
    const ResourcePath& source = request.path;
    if (source.is_root() || destination->is_root() || destination->is_within(source) || source.is_within(*destination))
        co_return plain_status(403);

    std::string from = source.relative();
    std::string to = destination->relative();
    if (is_move) {
        auto replaced = co_await request.storage.move(std::move(from), std::move(to), *overwrite);
        if (!replaced) {
            if (replaced.error() == storage::StorageError::already_exists) co_return plain_status(412);
            co_return storage_error_response(replaced.error());
        }
        co_return plain_status(*replaced ? 204 : 201);
    }
    auto copied = co_await request.storage.copy(std::move(from), std::move(to), *depth == Depth::infinity, *overwrite);
    if (!copied) {
        if (copied.error() == storage::StorageError::already_exists) co_return plain_status(412);
        co_return storage_error_response(copied.error());
    }
    if (!copied->failures.empty()) co_return failure_multistatus(copied->failures);
    co_return plain_status(copied->replaced ? 204 : 201);
}

} // namespace orbik::webdav
