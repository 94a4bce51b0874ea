#include "http/field_values.hpp"
#include "webdav/conditionals.hpp"
#include "webdav/errors.hpp"
#include "webdav/methods.hpp"

#include <memory>
#include <optional>
#include <string>

namespace orbik::webdav {

namespace {

// The body as far as it has been read: the first |filled| bytes of |buf|, with room for the next.
struct FirstPiece {
    std::span<char> buf;
    std::size_t filled;
};

http::Response put_result(bool created) { return plain_status(created ? 201 : 204); }

// A body that is here whole and has no preconditions to meet: created, written and renamed
// into place in one step.
asio::awaitable<http::Response> put_whole(DavRequest& request, std::string_view data,
                                          std::optional<std::uint64_t> expected)
{
    if (expected && *expected != data.size()) co_return closing_status(400);
    auto created = co_await request.storage.write_file(request.path.relative(), data);
    if (!created) co_return storage_error_response(created.error());
    co_return put_result(*created);
}

// A body larger than one piece, or one that must meet preconditions: an upload beside the file,
// judged against the file it would replace, that takes its place only once the whole body has
// come; until then the file is left as it was.
asio::awaitable<http::Response> put_streamed(DavRequest& request, FirstPiece piece,
                                             std::optional<std::uint64_t> expected)
{
    auto begun = co_await request.storage.begin_upload(request.path.relative());
    if (!begun) co_return storage_error_response(begun.error());
    std::unique_ptr<storage::Upload> upload = std::move(*begun);
    const auto& existing = upload->existing();
    if (evaluate_preconditions(request.http.headers, existing ? &*existing : nullptr, false) != Precondition::proceed) {
        co_await upload->abort();
        co_return plain_status(412);
    }
    bool created = !existing.has_value();

    auto [buf, filled] = piece;
    std::uint64_t received = 0;
    std::optional<http::BodyError> failure;
    std::optional<storage::StorageError> write_error;
    while (filled > 0) {
        received += filled;
        if (auto w = co_await upload->write(buf.first(filled)); !w) {
            write_error = w.error();
            break;
        }
        if (filled < buf.size()) break;
        filled = co_await http::read_until_full(*request.http.body, buf, failure);
        if (failure) break;
    }
    if (failure || write_error || (expected && *expected != received)) {
        co_await upload->abort();
        if (failure) co_return body_error_response(*failure);
        if (write_error) co_return storage_error_response(*write_error);
        co_return closing_status(400);
    }
    if (auto c = co_await upload->commit(); !c) co_return storage_error_response(c.error());
    co_return put_result(created);
}

} // namespace

asio::awaitable<http::Response> serve_put(DavRequest& request)
{
    if (request.path.is_root() || request.path.trailing_slash) co_return plain_status(405);
    std::optional<std::uint64_t> expected;
    if (auto value = request.http.headers.get("x-expected-entity-length")) {
        expected = http::parse_decimal(http::trim(*value));
        if (!expected) co_return plain_status(400);
    }

    http::BodyReader& body = *request.http.body;
    std::size_t capacity = http::first_piece_room(body, k_stream_threshold);
    auto storage_for_buf = std::make_unique_for_overwrite<char[]>(capacity);
    std::span<char> buf(storage_for_buf.get(), capacity);
    // Nothing is written yet, so a body that cannot be read needs no undoing here.
    std::size_t filled = co_await http::read_until_full(body, buf);
    if (filled < buf.size() && !has_preconditions(request.http.headers))
        co_return co_await put_whole(request, std::string_view(buf.data(), filled), expected);
    co_return co_await put_streamed(request, FirstPiece{buf, filled}, expected);
}

} // namespace orbik::webdav
