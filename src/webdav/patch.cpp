#include "http/field_values.hpp"
#include "webdav/conditionals.hpp"
#include "webdav/errors.hpp"
#include "webdav/methods.hpp"
#include "webdav/ranges.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace orbik::webdav {

namespace {

constexpr std::string_view k_partial_update_type = "application/x-sabredav-partialupdate";

// Where the body of a partial update goes, from "x-update-range".
struct UpdateRange {
    enum class Kind { append, from, between, last } kind;
    std::uint64_t first = 0; // from, between: the start offset; last: the count of bytes
    std::uint64_t last = 0;  // between: the inclusive end offset
};

std::optional<UpdateRange> parse_update_range(std::string_view value)
{
    value = http::trim(value);
    if (value == "append") return UpdateRange{UpdateRange::Kind::append};
    if (!value.starts_with("bytes=")) return std::nullopt;
    value.remove_prefix(6);
    auto dash = value.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view first = value.substr(0, dash);
    std::string_view last = value.substr(dash + 1);
    if (first.empty()) {
        auto n = http::parse_decimal(last);
        if (!n) return std::nullopt;
        return UpdateRange{UpdateRange::Kind::last, *n};
    }
    auto start = http::parse_decimal(first);
    if (!start) return std::nullopt;
    if (last.empty()) return UpdateRange{UpdateRange::Kind::from, *start};
    auto end = http::parse_decimal(last);
    if (!end || *end < *start) return std::nullopt;
    return UpdateRange{UpdateRange::Kind::between, *start, *end};
}

bool is_partial_update(const http::Headers& headers)
{
    auto type = headers.get("content-type");
    if (!type) return false;
    return http::header_name_equals(http::trim(type->substr(0, type->find(';'))), k_partial_update_type);
}

// Where the body goes in a file, and how long it must be.
struct Placement {
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> length; // for a range with two ends: the body must fill it exactly
};

// Where |range| puts the body in a file of |size| bytes; empty when it starts past the end.
std::optional<Placement> place(const UpdateRange& range, std::uint64_t size)
{
    if (range.kind != UpdateRange::Kind::append && range.first > size) return std::nullopt;
    switch (range.kind) {
    case UpdateRange::Kind::append: return Placement{size, std::nullopt};
    case UpdateRange::Kind::from: return Placement{range.first, std::nullopt};
    case UpdateRange::Kind::between: return Placement{range.first, range.last - range.first + 1};
    case UpdateRange::Kind::last: return Placement{size - range.first, range.first};
    }
    return std::nullopt;
}

// Why the update cannot go into the file in the state |current|, if it cannot: the same
// preconditions as a PUT, since a client editing in place relies on them not to lose another's
// change (412); then the range against the file's size (416).
std::optional<http::Response> refusal(const UpdateRange& range, const storage::ResourceInfo& current,
                                      const http::Headers& headers)
{
    if (evaluate_preconditions(headers, &current, false) != Precondition::proceed) return plain_status(412);
    if (!place(range, current.size)) return range_not_satisfiable(current.size);
    return std::nullopt;
}

// A body that does not fill its range, or goes past it; the file is left as it was.
http::Response wrong_length() { return closing_status(400); }

} // namespace

// Nothing reaches the file before the whole body has arrived and fits its range: a small body
// is held in memory and written in place, a larger one goes into a copy of the file that
// replaces it once complete.
asio::awaitable<http::Response> serve_patch(DavRequest& request)
{
    if (!is_partial_update(request.http.headers)) co_return plain_status(415);
    auto header = request.http.headers.get("x-update-range");
    if (!header) co_return plain_status(400);
    auto range = parse_update_range(*header);
    if (!range) co_return plain_status(400);

    std::string relative = request.path.relative();
    auto opened = co_await request.storage.open_write(relative);
    if (!opened) co_return storage_error_response(opened.error());
    if (auto refused = refusal(*range, opened->info, request.http.headers)) co_return std::move(*refused);
    auto placed = place(*range, opened->info.size);

    http::BodyReader& body = *request.http.body;
    auto announced = body.announced_length();
    if (placed->length && announced && *announced != *placed->length) co_return wrong_length();
    // Room for the whole body when its length is known and small (one byte more, to see its
    // end), else for one chunk of the threshold's size.
    std::uint64_t expected = placed->length ? *placed->length : announced.value_or(k_stream_threshold);
    std::size_t capacity = static_cast<std::size_t>(std::min<std::uint64_t>(expected, k_stream_threshold)) + 1;
    auto storage_for_buf = std::make_unique_for_overwrite<char[]>(capacity);
    std::span<char> buf(storage_for_buf.get(), capacity);
    auto too_long = [&](std::uint64_t received) { return placed->length && received > *placed->length; };

    // Nothing is written yet, so a body that cannot be read needs no undoing here.
    std::size_t filled = co_await http::read_until_full(body, buf);
    if (too_long(filled)) co_return wrong_length();

    if (filled < buf.size()) {
        if (placed->length && filled != *placed->length) co_return wrong_length();
        if (auto w = co_await opened->writer->write_at(placed->offset, buf.first(filled)); !w)
            co_return storage_error_response(w.error());
        co_return plain_status(204);
    }

    opened->writer.reset();
    auto begun = co_await request.storage.begin_patch(std::move(relative));
    if (!begun) co_return storage_error_response(begun.error());
    std::unique_ptr<storage::Patch> patch = std::move(*begun);
    // The file may have changed while the first part of the body arrived.
    auto refused = refusal(*range, patch->original(), request.http.headers);
    if (!refused) placed = place(*range, patch->original().size);
    if (refused || too_long(filled)) {
        co_await patch->abort();
        co_return refused ? std::move(*refused) : wrong_length();
    }

    std::optional<http::BodyError> failure;
    std::uint64_t received = 0;
    bool overflow = false;
    std::optional<storage::StorageError> write_error;
    for (;;) {
        if (auto w = co_await patch->write_at(placed->offset + received, buf.first(filled)); !w) {
            write_error = w.error();
            break;
        }
        received += filled;
        if (filled < buf.size()) break; // the body has ended
        filled = co_await http::read_until_full(body, buf, failure);
        if (failure) break;
        if (too_long(received + filled)) {
            overflow = true;
            break;
        }
    }
    if (failure || write_error || overflow || (placed->length && received != *placed->length)) {
        co_await patch->abort();
        if (failure) co_return body_error_response(*failure);
        if (write_error) co_return storage_error_response(*write_error);
        co_return wrong_length();
    }
    if (auto c = co_await patch->commit(); !c) co_return storage_error_response(c.error());
    co_return plain_status(204);
}

} // namespace orbik::webdav
