/*
 * Stores a request body at the request's path. A first piece is read into a buffer: a body that
 * ends inside it and carries no preconditions is written in one call, and any other goes through
 * an upload that takes it piece by piece. That upload is committed only after the body has ended
 * and its length has matched; on the other paths it is aborted before the answer.
 */
#include "webdav/conditionals.hpp"
#include "webdav/errors.hpp"
#include "webdav/header_text.hpp"
#include "webdav/methods.hpp"
#include "webdav/request_body.hpp"

#include <charconv>
#include <memory>
#include <optional>
#include <string>

namespace orbik::webdav {

namespace {

// The X-Expected-Entity-Length value; an unreadable one is a bad request.
storage::Result<std::optional<std::uint64_t>, http::Response> expected_length(const http::Headers& headers)
{
    auto value = headers.get("x-expected-entity-length");
    if (!value) return std::optional<std::uint64_t>();
    std::string_view text = trim(*value);
    std::uint64_t n = 0;
    // Parsing must stop exactly at the end of the text, so "12x" is refused, as are a sign and a
    // number too large for 64 bits.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return plain_status(400);
    return std::optional<std::uint64_t>(n);
}

http::Response put_result(bool created)
{
    return plain_status(created ? 201 : 204);
}

} // namespace

asio::awaitable<http::Response> serve_put(DavRequest& request)
{
    if (request.path.is_root() || request.path.trailing_slash) co_return plain_status(405);
    auto expected = expected_length(request.http.headers);
    if (!expected) co_return expected.error();
    // Without the header this is false for every length. The first star reaches the optional
    // inside the result, the second the number.
    auto length_differs = [&](std::uint64_t received) { return *expected && **expected != received; };

    std::string relative = request.path.relative();
    http::BodyReader& body = *request.http.body;
    std::size_t capacity = http::first_piece_room(body, k_stream_threshold);
    auto storage_for_buf = std::make_unique_for_overwrite<char[]>(capacity);
    std::span<char> buf(storage_for_buf.get(), capacity);
    std::optional<http::BodyError> failure;
    std::size_t filled = co_await http::read_until_full(body, buf, failure);
    if (failure) co_return body_error_response(*failure);

    // The upload path also serves small conditional requests, because the preconditions are judged
    // against what existing() reports. A body that exactly fills the buffer goes there too, since
    // its end has not been seen yet.
    bool conditional = has_preconditions(request.http.headers);
    if (filled < buf.size() && !conditional) {
        // The whole body is here: create, write and rename in one step.
        if (length_differs(filled)) co_return closing_status(400);
        auto created = co_await request.storage.write_file(std::move(relative), std::string_view(buf.data(), filled));
        if (!created) co_return storage_error_response(created.error());
        co_return put_result(*created);
    }

    auto begun = co_await request.storage.begin_upload(std::move(relative));
    if (!begun) co_return storage_error_response(begun.error());
    std::unique_ptr<storage::Upload> upload = std::move(*begun);
    const auto& existing = upload->existing();
    if (evaluate_preconditions(request.http.headers, existing ? &*existing : nullptr, false) != Precondition::proceed) {
        co_await upload->abort();
        co_return plain_status(412);
    }
    // Settled before the first write, from the same state the preconditions were judged on.
    bool created = !existing.has_value();

    std::uint64_t received = 0;
    std::optional<storage::StorageError> write_error;
    // A short piece marks the end of the body. With a buffer of 4 bytes, a body of 10 arrives as
    // 4, 4 and 2 and stops after the 2 is written; a body of 8 needs a third read, which gives 0.
    // An empty body skips the loop and commits an empty upload.
    while (filled > 0) {
        received += filled;
        if (auto w = co_await upload->write(buf.first(filled)); !w) {
            write_error = w.error();
            break;
        }
        if (filled < buf.size()) break;
        filled = co_await http::read_until_full(body, buf, failure);
        if (failure) break;
    }
    // After an early break |received| is incomplete and may differ from the expected length as
    // well, so the real cause is answered first and the length mismatch last.
    if (failure || write_error || length_differs(received)) {
        co_await upload->abort();
        if (failure) co_return body_error_response(*failure);
        if (write_error) co_return storage_error_response(*write_error);
        co_return closing_status(400);
    }
    if (auto c = co_await upload->commit(); !c) co_return storage_error_response(c.error());
    co_return put_result(created);
}

} // namespace orbik::webdav
