#pragma once

#include "storage/member_list.hpp"
#include "storage/resource_info.hpp"
#include "storage/storage_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orbik::storage {

namespace asio = boost::asio;

// Paths given to storage are relative to the root: segments joined by "/", no leading or
// trailing "/", no "." or ".." segments; "" names the root. The protocol layer produces them.
// A path with a segment that starts with the upload prefix (storage/upload_names.hpp) gives
// permission_denied from every operation.
//
// Every operation does its file-system work that may block off the calling thread and resumes
// the caller on its own executor. A change that an operation reports as done is on stable
// storage when it returns (content, and the directory entries it made, renamed or removed). Operations on one object may be awaited from one coroutine at a time.

// A file opened for reading. The file stays open as long as the reader lives.
class FileReader {
public:
    virtual ~FileReader() = default;
    // Reads up to |buf|.size() bytes at |offset|; 0 means end of file.
    virtual asio::awaitable<StorageResult<std::size_t>> read_at(std::uint64_t offset, std::span<char> buf) = 0;
    // Sends up to |max| bytes at |offset| straight from the file to the non-blocking socket
    // |socket|, without copying them through this process. Returns the bytes sent, 0 when the
    // socket had no room for any; a file that ends before |offset| + 1 gives io.
    virtual asio::awaitable<StorageResult<std::size_t>> send_to(int socket, std::uint64_t offset, std::size_t max) = 0;
};

// A file opened for writing in place.
class FileWriter {
public:
    virtual ~FileWriter() = default;
    // Writes all of |data| at |offset|, extending the file when needed; on the disk when it returns.
    virtual asio::awaitable<StorageResult<void>> write_at(std::uint64_t offset, std::span<const char> data) = 0;
};

// A replacement of a file's content that becomes visible only on commit. Until then the
// bytes go to a hidden temporary file beside the target, which listings never show. One left
// by a process that ended mid-upload is removed when its directory is next listed or, for the
// first time since start-up, written.
class Upload {
public:
    virtual ~Upload() = default;
    // The target as it was when the upload began; empty when it did not exist.
    virtual const std::optional<ResourceInfo>& existing() const = 0;
    virtual asio::awaitable<StorageResult<void>> write(std::span<const char> data) = 0;
    // Puts the new content in place of the target, keeping an existing file's permission
    // bits. On failure the target is unchanged and the temporary file is gone.
    virtual asio::awaitable<StorageResult<void>> commit() = 0;
    // Drops the temporary file; the target is unchanged. Safe to call more than once.
    virtual asio::awaitable<void> abort() = 0;
};

// A change to part of an existing file that becomes visible only on commit. It is made in a
// hidden copy of the file beside it (beside a link's final target), which listings never show.
class Patch {
public:
    virtual ~Patch() = default;
    // The file as it was when it was copied.
    virtual const ResourceInfo& original() const = 0;
    // Writes all of |data| at |offset| of the copy, extending it when needed.
    virtual asio::awaitable<StorageResult<void>> write_at(std::uint64_t offset, std::span<const char> data) = 0;
    // Puts the copy in place of the file, with the file's permission bits. On failure the
    // file is unchanged and the copy is gone.
    virtual asio::awaitable<StorageResult<void>> commit() = 0;
    // Drops the copy; the file is unchanged. Safe to call more than once.
    virtual asio::awaitable<void> abort() = 0;
};

struct OpenedFile {
    ResourceInfo info;
    // The whole content when the file was no larger than the requested preload limit.
    std::optional<std::string> content;
    // Set for a file that was not preloaded; empty for a collection.
    std::shared_ptr<FileReader> reader;
};

struct OpenedForWrite {
    ResourceInfo info;
    std::unique_ptr<FileWriter> writer;
};

// A member that a tree operation could not handle; the rest of the tree was handled.
struct MemberFailure {
    std::string path;
    bool is_collection = false;
    StorageError error = StorageError::io;
};

struct TreeOutcome {
    bool replaced = false; // the destination existed and was overwritten
    std::vector<MemberFailure> failures;
};

enum class ListDepth { members, tree };

// What list and list_members found. Never changed once made, so that requests may share one.
using Listing = std::shared_ptr<const std::vector<Entry>>;
using SharedMemberList = std::shared_ptr<const MemberList>;

class Storage {
public:
    virtual ~Storage() = default;

    // Follows symbolic links that stay beneath the root.
    virtual asio::awaitable<StorageResult<ResourceInfo>> stat(std::string path) = 0;

    // The resource itself first, then its direct members (|depth| members) or every resource
    // below it (|depth| tree; collections reached through symbolic links are not entered).
    // Temporary upload files and links that lead out of the root or nowhere are left out.
    virtual asio::awaitable<StorageResult<Listing>> list(std::string path, ListDepth depth) = 0;

    // The direct members of the collection |path|, leaving out what list leaves out, each with
    // only its name, kind and size: the directory is read once, and a large one costs far less
    // memory than its listing would.
    virtual asio::awaitable<StorageResult<SharedMemberList>> list_members(std::string path) = 0;

    // Opens a file or collection for reading. A file of at most |preload_limit| bytes is read
    // whole into |content| in the same step.
    virtual asio::awaitable<StorageResult<OpenedFile>> open_read(std::string path, std::size_t preload_limit) = 0;

    // Opens an existing file for writing in place. A collection gives is_collection.
    virtual asio::awaitable<StorageResult<OpenedForWrite>> open_write(std::string path) = 0;

    // Starts replacing or creating the file at |path|. A collection gives is_collection,
    // a missing parent no_parent.
    virtual asio::awaitable<StorageResult<std::unique_ptr<Upload>>> begin_upload(std::string path) = 0;

    // Starts a change of the existing file at |path| by copying it. A collection gives
    // is_collection; the file must be readable and writable.
    virtual asio::awaitable<StorageResult<std::unique_ptr<Patch>>> begin_patch(std::string path) = 0;

    // Replaces or creates the file at |path| with |data| in one step, as an Upload would.
    // Returns true when the file was created.
    virtual asio::awaitable<StorageResult<bool>> write_file(std::string path, std::string_view data) = 0;

    // Creates an empty file unless something exists at |path|; true when it was created.
    virtual asio::awaitable<StorageResult<bool>> create_empty_file(std::string path) = 0;

    virtual asio::awaitable<StorageResult<void>> create_collection(std::string path) = 0;

    // Removes a file, a link (not its target) or a collection with everything in it.
    // Members that could not be removed are reported; their ancestors stay too.
    virtual asio::awaitable<StorageResult<std::vector<MemberFailure>>> remove(std::string path) = 0;

    // Copies |from| to |to|. For a collection, |recursive| false copies only the collection.
    // An existing destination gives already_exists unless |overwrite|, when it is removed first.
    // A source and destination that are one object or hold one another, once links are
    // followed, give overlapping, with nothing changed.
    virtual asio::awaitable<StorageResult<TreeOutcome>> copy(std::string from, std::string to, bool recursive,
                                                             bool overwrite) = 0;

    // Renames |from| to |to|, with the same rules for an existing or overlapping destination as copy.
    // Returns true when the destination was replaced.
    virtual asio::awaitable<StorageResult<bool>> move(std::string from, std::string to, bool overwrite) = 0;
};

} // namespace orbik::storage
