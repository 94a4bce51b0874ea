#include "webdav/errors.hpp"
#include "webdav/header_text.hpp"
#include "webdav/methods.hpp"

#include <charconv>
#include <memory>
#include <optional>
#include <string>

namespace orbik::webdav {

namespace {

constexpr std::string_view k_partial_update_type = "application/x-sabredav-partialupdate";
constexpr std::size_t k_patch_chunk = 64 * 1024;

// Where the body of a partial update goes, from "x-update-range".
struct UpdateRange {
    enum class Kind { append, from, between, last } kind;
    std::uint64_t first = 0; // from, between: the start offset; last: the count of bytes
    std::uint64_t last = 0;  // between: the inclusive end offset
};

std::optional<std::uint64_t> number(std::string_view text)
{
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<UpdateRange> parse_update_range(std::string_view value)
{
    value = trim(value);
    if (value == "append") return UpdateRange{UpdateRange::Kind::append};
    if (!value.starts_with("bytes=")) return std::nullopt;
    value.remove_prefix(6);
    auto dash = value.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view first = value.substr(0, dash);
    std::string_view last = value.substr(dash + 1);
    if (first.empty()) {
        auto n = number(last);
        if (!n) return std::nullopt;
        return UpdateRange{UpdateRange::Kind::last, *n};
    }
    auto start = number(first);
    if (!start) return std::nullopt;
    if (last.empty()) return UpdateRange{UpdateRange::Kind::from, *start};
    auto end = number(last);
    if (!end || *end < *start) return std::nullopt;
    return UpdateRange{UpdateRange::Kind::between, *start, *end};
}

bool is_partial_update(const http::Headers& headers)
{
    auto type = headers.get("content-type");
    if (!type) return false;
    return equals_ignoring_case(trim(type->substr(0, type->find(';'))), k_partial_update_type);
}

http::Response not_satisfiable(std::uint64_t size)
{
    http::Response r = plain_status(416);
    r.headers.add("content-range", "bytes */" + std::to_string(size));
    return r;
}

} // namespace

asio::awaitable<http::Response> serve_patch(DavRequest& request)
{
    if (!is_partial_update(request.http.headers)) co_return plain_status(415);
    auto header = request.http.headers.get("x-update-range");
    if (!header) co_return plain_status(400);
    auto range = parse_update_range(*header);
    if (!range) co_return plain_status(400);

    auto opened = co_await request.storage.open_write(request.path.relative());
    if (!opened) co_return storage_error_response(opened.error());
    std::uint64_t size = opened->info.size;

    std::uint64_t offset = 0;
    switch (range->kind) {
    case UpdateRange::Kind::append: offset = size; break;
    case UpdateRange::Kind::from:
    case UpdateRange::Kind::between:
        if (range->first > size) co_return not_satisfiable(size);
        offset = range->first;
        break;
    case UpdateRange::Kind::last:
        if (range->first > size) co_return not_satisfiable(size);
        offset = size - range->first;
        break;
    }
    if (range->kind == UpdateRange::Kind::between) {
        // The body must fill the named range exactly; a body of another length is refused
        // before anything is written.
        auto announced = request.http.body->announced_length();
        if (announced && *announced != range->last - range->first + 1) co_return not_satisfiable(size);
    }

    auto chunk = std::make_unique_for_overwrite<char[]>(k_patch_chunk);
    std::optional<http::BodyError> failure;
    for (;;) {
        std::size_t n = 0;
        try {
            n = co_await request.http.body->read_some(std::span<char>(chunk.get(), k_patch_chunk));
        } catch (const http::BodyError& e) {
            failure = e;
        }
        if (failure) co_return body_error_response(*failure);
        if (n == 0) break;
        if (auto w = co_await opened->writer->write_at(offset, std::span<const char>(chunk.get(), n)); !w)
            co_return storage_error_response(w.error());
        offset += n;
    }
    co_return plain_status(204);
}

} // namespace orbik::webdav
