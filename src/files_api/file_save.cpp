#include "files_api/errors.hpp"
#include "files_api/operations.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace orbik::files_api {

namespace {

using storage::StorageError;

// Creates every missing directory above |path|. One that exists already, as a directory or
// not, is left alone: a file in the way shows as no_parent when the file is written.
asio::awaitable<std::optional<StorageError>> create_parents(storage::Storage& storage, std::string_view path)
{
    // Works from the outermost directory inwards, since each needs its parent: "a/b/c.txt" creates
    // "a", then "a/b". The last component is never created here.
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        auto made = co_await storage.create_collection(std::string(path.substr(0, slash)));
        if (!made && made.error() != StorageError::already_exists) co_return made.error();
    }
    co_return std::nullopt;
}

// Runs |attempt| once more after creating the parents when it reports a missing parent.
template <class Attempt>
auto with_parents(storage::Storage& storage, const std::string& path, Attempt attempt) -> decltype(attempt())
{
    auto result = co_await attempt();
    if (result || result.error() != StorageError::no_parent) co_return result;
    if (auto failed = co_await create_parents(storage, path)) co_return *failed;
    co_return co_await attempt();
}

http::Response saved(bool created)
{
    http::Response r;
    r.status = created ? 201 : 204;
    return r;
}

http::Response too_large()
{
    return body_error_response(http::BodyError(http::BodyError::Kind::too_large, "length limit exceeded"));
}

} // namespace

asio::awaitable<http::Response> save_file(storage::Storage& storage, std::string path, http::BodyReader& body)
{
    if (path.empty()) co_return is_a_directory_response();
    // An announced length over the limit is refused before any of the body is read.
    if (auto announced = body.announced_length(); announced && *announced > k_max_save_bytes) co_return too_large();

    std::size_t capacity = http::first_piece_room(body, k_stream_threshold);
    auto owned = std::make_unique_for_overwrite<char[]>(capacity);
    std::span<char> buf(owned.get(), capacity);
    std::optional<http::BodyError> failure;
    std::size_t filled = co_await http::read_until_full(body, buf, failure);
    // Checked before the count, because below a short count is taken to mean that the body has
    // ended.
    if (failure) co_return body_error_response(*failure);

    if (filled < buf.size()) {
        // The whole body is here: create, write and rename in one step.
        std::string_view data(buf.data(), filled);
        auto created = co_await with_parents(storage, path, [&] { return storage.write_file(path, data); });
        if (!created) co_return storage_error_response(created.error());
        co_return saved(*created);
    }

    auto begun = co_await with_parents(storage, path, [&] { return storage.begin_upload(path); });
    if (!begun) co_return storage_error_response(begun.error());
    std::unique_ptr<storage::Upload> upload = std::move(*begun);
    // Asked before the commit puts the new file in place, so that the answer can tell a create
    // (201) from a replace (204).
    const bool created = !upload->existing().has_value();

    std::uint64_t received = 0;
    std::optional<StorageError> write_error;
    bool over_limit = false;
    // A body that exactly fills the first buffer also comes here; the next read then yields 0 and
    // ends the loop.
    while (filled > 0) {
        received += filled;
        // Counted before writing, so no buffer that crosses the limit reaches the upload. A body
        // of exactly the limit is accepted.
        if (received > k_max_save_bytes) {
            over_limit = true;
            break;
        }
        if (auto w = co_await upload->write(buf.first(filled)); !w) {
            write_error = w.error();
            break;
        }
        if (filled < buf.size()) break;
        filled = co_await http::read_until_full(body, buf, failure);
        if (failure) break;
    }
    // The loop stops at the first problem, so just one of the three is set. The upload is aborted
    // before the answer is chosen, whichever it was.
    if (failure || write_error || over_limit) {
        co_await upload->abort();
        if (failure) co_return body_error_response(*failure);
        if (write_error) co_return storage_error_response(*write_error);
        co_return too_large();
    }
    if (auto c = co_await upload->commit(); !c) co_return storage_error_response(c.error());
    co_return saved(created);
}

} // namespace orbik::files_api
