/*
 * Reads, replaces and creates files beneath a root directory. A replacement is built in a
 * temporary file beside its target: PendingUpload fills it from nothing, PendingPatch starts from
 * a copy of the present file, and both publish it through TemporaryFile::commit, so the target
 * keeps its old content until the rename. Reading for a response has a blocking form and a cached
 * form that gives up with nullopt instead of waiting; both run through the same templates and
 * differ in how they open and read.
 */
#include "storage/local_files.hpp"

#include "storage/durability.hpp"
#include "storage/file_status.hpp"
#include "storage/upload_leftovers.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <vector>

namespace orbik::storage {

namespace {

// Commit changes this to the old file's mode where one was recorded; otherwise the file stays
// private to its owner.
constexpr mode_t k_new_file_mode = 0600;
constexpr mode_t k_new_collection_mode = 0700;
constexpr int k_temp_name_attempts = 16;
constexpr std::size_t k_copy_buffer_size = 256 * 1024;
// Read and copy calls may move fewer bytes than asked; these are the chunks we ask for.
constexpr std::size_t k_max_copy_chunk = std::size_t{1} << 30;

// The suffix only has to make collisions rare, as O_EXCL detects those that happen. One generator
// per thread needs no lock.
std::string random_suffix()
{
    static constexpr char k_alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // Both bounds are inclusive and sizeof counts the terminating null: 63 - 2 gives 61, the index
    // of the last of the 62 characters.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof k_alphabet - 2);
    std::string out(6, 'x');
    for (char& c : out) c = k_alphabet[pick(generator)];
    return out;
}

// Asks the descriptor rather than the path, so the answer describes the file that was opened even
// if its name has since moved. Pipes, sockets and devices are reported as not_found.
StorageResult<ResourceInfo> info_of_open(int fd)
{
    auto st = status_at(fd, "", AT_EMPTY_PATH);
    if (!st) return st.error();
    if (!is_servable(st->stx_mode)) return StorageError::not_found;
    return info_from(*st);
}

} // namespace

StorageResult<ResourceInfo> stat_resource(const RootDirectory& root, std::string_view path)
{
    // O_PATH needs no read permission on the file itself, and does not really open a pipe or
    // device.
    auto fd = root.open(path, O_PATH);
    if (!fd) return fd.error();
    return info_of_open(fd->get());
}

namespace {

// O_NONBLOCK: opening a pipe must not wait for a writer (it is then refused as not servable).
constexpr int k_read_flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;

// Reads a file of |size| bytes whole with |read|, which gives nullopt to give up.
template <class Read>
std::optional<StorageResult<std::string>> read_whole(int fd, std::uint64_t size, Read read)
{
    // Allocates the full size at once; the caller has already held it to the preload limit. Bytes
    // added to the file since its status was read are left out.
    std::string content(static_cast<std::size_t>(size), '\0');
    std::size_t filled = 0;
    while (filled < content.size()) {
        auto n = read(fd, filled, std::span<char>(content.data() + filled, content.size() - filled));
        if (!n) return std::nullopt;
        if (!*n) return StorageResult<std::string>(n->error());
        if (**n == 0) break; // the file shrank since its status was read: serve what it holds now
        filled += **n;
    }
    // Cuts off the zero fill after an early end: if 60 of 100 bytes were read, 60 remain.
    content.resize(filled);
    return StorageResult<std::string>(std::move(content));
}

// Nullopt comes only from |read| giving up. A collection yields neither descriptor nor content, a
// file above the limit its descriptor, and a file up to and including the limit its content.
template <class Read>
std::optional<StorageResult<OpenForReading>> finish_open_for_reading(UniqueFd fd, std::size_t preload_limit, Read read)
{
    auto info = info_of_open(fd.get());
    if (!info) return StorageResult<OpenForReading>(info.error());
    OpenForReading out{*info, std::nullopt, {}};
    if (info->is_collection) return StorageResult<OpenForReading>(std::move(out));
    if (info->size > preload_limit) {
        out.fd = std::move(fd);
        return StorageResult<OpenForReading>(std::move(out));
    }
    auto content = read_whole(fd.get(), info->size, read);
    if (!content) return std::nullopt;
    if (!*content) return StorageResult<OpenForReading>(content->error());
    // The reported size must match the content, which is shorter if the file shrank.
    out.info.size = (*content)->size();
    out.content = std::move(**content);
    return StorageResult<OpenForReading>(std::move(out));
}

} // namespace

StorageResult<OpenForReading> open_for_reading(const RootDirectory& root, std::string_view path,
                                               std::size_t preload_limit)
{
    auto fd = root.open(path, k_read_flags);
    if (!fd) return fd.error();
    auto blocking_read = [](int f, std::uint64_t offset, std::span<char> buf) {
        return std::optional<StorageResult<std::size_t>>(read_at(f, offset, buf));
    };
    // Dereferenced without a check because blocking_read never returns nullopt, the one thing that
    // would make the helper return it.
    return *finish_open_for_reading(std::move(*fd), preload_limit, blocking_read);
}

std::optional<StorageResult<OpenForReading>> open_for_reading_cached(const RootDirectory& root, std::string_view path,
                                                                     std::size_t preload_limit)
{
    auto fd = root.open_cached(path, k_read_flags);
    // The outer nullopt means giving up without an answer; an error inside is a definite answer
    // and is passed on as one.
    if (!fd) return std::nullopt;
    if (!*fd) return StorageResult<OpenForReading>(fd->error());
    return finish_open_for_reading(std::move(**fd), preload_limit, read_at_cached);
}

StorageResult<OpenForWriting> open_for_writing(const RootDirectory& root, std::string_view path)
{
    // Neither O_CREAT nor O_TRUNC: a missing file is an error and existing content stays. Write
    // access makes the kernel refuse a directory, and O_NONBLOCK keeps a pipe without a reader
    // from blocking the open.
    auto fd = root.open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return fd.error();
    auto info = info_of_open(fd->get());
    if (!info) return info.error();
    return OpenForWriting{*info, std::move(*fd)};
}

// One successful pread ends the call, so the count may be short of the buffer; for a non-empty
// buffer, 0 means the end of the file. The descriptor's own position is neither used nor moved.
StorageResult<std::size_t> read_at(int fd, std::uint64_t offset, std::span<char> buf) noexcept
{
    for (;;) {
        ssize_t n = ::pread(fd, buf.data(), std::min(buf.size(), k_max_copy_chunk), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return error_from_errno(errno);
    }
}

// A range that is only partly cached can give a short count. read_whole then asks for the rest and
// gives up if that part would have to wait.
std::optional<StorageResult<std::size_t>> read_at_cached(int fd, std::uint64_t offset, std::span<char> buf) noexcept
{
    iovec piece{buf.data(), std::min(buf.size(), k_max_copy_chunk)};
    for (;;) {
        ssize_t n = ::preadv2(fd, &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT);
        if (n >= 0) return StorageResult<std::size_t>(static_cast<std::size_t>(n));
        if (errno == EINTR) continue;
        // EAGAIN: not cached; EOPNOTSUPP: the file system cannot tell.
        if (errno == EAGAIN || errno == EOPNOTSUPP) return std::nullopt;
        return StorageResult<std::size_t>(error_from_errno(errno));
    }
}

// Sends until |max| is reached or the socket would block. With a non-zero |max|, a result of 0
// therefore means that the socket takes nothing now.
StorageResult<std::size_t> send_file_to(int socket, int fd, std::uint64_t offset, std::size_t max) noexcept
{
    std::size_t sent = 0;
    while (sent < max) {
        // Computed afresh each round from what was sent, leaving the file's own position alone.
        off_t at = static_cast<off_t>(offset + sent);
        ssize_t n = ::sendfile(socket, fd, &at, std::min(max - sent, k_max_copy_chunk));
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (sent > 0) break; // report what went; the next call meets the error again
        // The file ended before anything was sent. Returning 0 would look like a full socket, and
        // a caller could wait and retry without end.
        return n == 0 ? StorageError::io : error_from_errno(errno);
    }
    return sent;
}

// On an error, part of |data| may already be in the file, and how much is not reported.
StorageResult<void> write_all_at(int fd, std::uint64_t offset, std::span<const char> data) noexcept
{
    while (!data.empty()) {
        ssize_t n = ::pwrite(fd, data.data(), std::min(data.size(), k_max_copy_chunk), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return error_from_errno(errno);
        }
        // After 3 of 10 bytes went to offset 100, the next round writes the other 7 at 103.
        offset += static_cast<std::uint64_t>(n);
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// |in| is read from offset 0 whatever its position, but copy_file_range writes at the position of
// |out|, which must therefore be a newly opened, empty file.
StorageResult<void> copy_contents(int in, int out) noexcept
{
    loff_t in_offset = 0;
    for (;;) {
        ssize_t n = ::copy_file_range(in, &in_offset, out, nullptr, k_max_copy_chunk, 0);
        if (n == 0) return {};
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
        return error_from_errno(errno);
    }
    // The kernel cannot copy between these files: fall back to reading and writing.
    std::vector<char> buffer(k_copy_buffer_size);
    // Goes on where copy_file_range stopped. Both files were copied from offset 0, so one offset
    // serves for both and nothing is copied twice.
    std::uint64_t out_offset = static_cast<std::uint64_t>(in_offset);
    for (;;) {
        auto n = read_at(in, out_offset, buffer);
        if (!n) return n.error();
        if (*n == 0) return {};
        if (auto w = write_all_at(out, out_offset, std::span<const char>(buffer.data(), *n)); !w) return w.error();
        out_offset += *n;
    }
}

// |dir| is kept as a plain descriptor number for the later rename or unlink, so it must stay open
// as long as the temporary is in use.
StorageResult<TemporaryFile> TemporaryFile::create(int dir)
{
    for (int attempt = 0; attempt < k_temp_name_attempts; ++attempt) {
        std::string name = std::string(k_upload_prefix) + random_suffix();
        int fd = open_beneath(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, k_new_file_mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return error_from_errno(errno);
        }
        TemporaryFile temp(dir, std::move(name), UniqueFd(fd));
        auto held = hold_upload_temporary(temp.fd());
        if (held) return temp;
        // A not_found from the hold starts over with a new name, within the same 16 attempts;
        // other errors end the call.
        if (held.error() != StorageError::not_found) return held.error();
    }
    return StorageError::already_exists;
}

// A failure up to and including the rename discards the temporary and leaves the target as it was.
// An error after the rename means that the new content is in place but its name may not survive a
// crash.
StorageResult<void> TemporaryFile::commit(int dir, std::string_view leaf, std::optional<mode_t> mode)
{
    auto fail = [&](StorageError error) {
        discard();
        return error;
    };
    // Set before the rename, so the target never appears under the temporary's own mode.
    if (mode && ::fchmod(fd_.get(), *mode) != 0) return fail(error_from_errno(errno));
    // The content reaches the disk before the name does, so that no crash can leave the
    // target naming a file whose data never arrived.
    if (auto synced = sync_data(fd_.get()); !synced) return fail(synced.error());
    auto entries = DirectorySync::open(dir);
    if (!entries) return fail(entries.error());
    std::string target(leaf);
    if (::renameat(dir_, name_.c_str(), dir, target.c_str()) != 0) return fail(error_from_errno(errno));
    // An empty name tells discard that there is nothing left to unlink.
    name_.clear();
    auto synced = entries->sync();
    fd_.reset(); // held to here: until the rename the file is an upload in flight
    if (!synced) return synced.error();
    return {};
}

// May be called again, or after a commit: the name is then empty and nothing is unlinked.
void TemporaryFile::discard() noexcept
{
    // Removed before the lock goes with the descriptor, so that no sweep races this.
    if (!name_.empty()) {
        ::unlinkat(dir_, name_.c_str(), 0);
        name_.clear();
    }
    fd_.reset();
}

StorageResult<PendingUpload> PendingUpload::begin(const RootDirectory& root, std::string_view path)
{
    auto target = root.open_parent(path);
    if (!target) return target.error();
    root.leftovers().sweep_once(target->parent.get());

    std::optional<ResourceInfo> existing;
    // Stays empty for a new name and for a link, whose replacement then keeps the 0600 it was
    // created with.
    std::optional<mode_t> keep_mode;
    auto st = status_at(target->parent.get(), target->leaf.c_str(), AT_SYMLINK_NOFOLLOW);
    if (st) {
        if (S_ISLNK(st->stx_mode)) {
            // The rename replaces the link itself; its target only informs preconditions.
            if (auto linked = stat_resource(root, path)) {
                // A link to a directory is refused like the directory itself. If the link's target
                // cannot be examined, the upload goes on with no existing resource recorded.
                if (linked->is_collection) return StorageError::is_collection;
                existing = *linked;
            }
        } else {
            if (S_ISDIR(st->stx_mode)) return StorageError::is_collection;
            existing = info_from(*st);
            // Drops the file type and keeps the permission, set-id and sticky bits: 0100644
            // becomes 0644.
            keep_mode = static_cast<mode_t>(st->stx_mode & 07777);
        }
    } else if (st.error() != StorageError::not_found) {
        return st.error();
    }

    auto temp = TemporaryFile::create(target->parent.get());
    if (!temp) return temp.error();
    // Moving the target hands on its open parent directory, which the temporary still refers to by
    // number.
    PendingUpload upload(std::move(*target), std::move(*temp));
    upload.existing_ = existing;
    upload.keep_mode_ = keep_mode;
    return upload;
}

// Appends at the descriptor's position, so the pieces of an upload must come in order.
StorageResult<void> PendingUpload::write(std::span<const char> data) noexcept
{
    while (!data.empty()) {
        ssize_t n = ::write(temp_.fd(), data.data(), std::min(data.size(), k_max_copy_chunk));
        if (n < 0) {
            if (errno == EINTR) continue;
            return error_from_errno(errno);
        }
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

StorageResult<void> PendingUpload::commit() { return temp_.commit(target_.parent.get(), target_.leaf, keep_mode_); }

void PendingUpload::discard() noexcept { temp_.discard(); }

namespace {

// The directory entry of the file open as |file|: |path| itself unless that is a link, else
// the name the link finally leads to. The entry is checked to still name the same file.
StorageResult<ParentAndLeaf> entry_of(const RootDirectory& root, std::string_view path, int file,
                                      const struct statx& opened)
{
    auto target = root.open_parent(path);
    if (!target) return target.error();
    auto st = status_at(target->parent.get(), target->leaf.c_str(), AT_SYMLINK_NOFOLLOW);
    if (!st) return st.error();
    if (S_ISLNK(st->stx_mode)) {
        // Asks where the open file is instead of reading the link, so a chain of links needs no
        // loop here.
        auto resolved = root.relative_path_of(file);
        if (!resolved) return resolved.error();
        target = root.open_parent(*resolved);
        if (!target) return target.error();
        st = status_at(target->parent.get(), target->leaf.c_str(), AT_SYMLINK_NOFOLLOW);
        if (!st) return st.error();
    }
    // The device is compared too, since inode numbers are unique only within one file system.
    if (st->stx_ino != opened.stx_ino || st->stx_dev_major != opened.stx_dev_major ||
        st->stx_dev_minor != opened.stx_dev_minor)
        return StorageError::io; // renamed while we looked
    return std::move(*target);
}

} // namespace

// The content is copied from the descriptor opened first, and entry_of ties that descriptor to the
// entry the rename will replace, so both belong to the same file. A link is followed and survives
// the patch, whereas PendingUpload replaces the link.
StorageResult<PendingPatch> PendingPatch::begin(const RootDirectory& root, std::string_view path)
{
    // Opened for writing too: the change must be allowed on the file itself, as a write in
    // place would be, not only in its directory.
    auto file = root.open(path, O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (!file) return file.error();
    auto st = status_at(file->get(), "", AT_EMPTY_PATH);
    if (!st) return st.error();
    if (S_ISDIR(st->stx_mode)) return StorageError::is_collection;
    if (!S_ISREG(st->stx_mode)) return StorageError::not_found;

    auto target = entry_of(root, path, file->get(), *st);
    if (!target) return target.error();
    auto temp = TemporaryFile::create(target->parent.get());
    if (!temp) return temp.error();
    // Copies the whole file even for a small change; in return, an abandoned patch leaves the
    // original untouched.
    if (auto copied = copy_contents(file->get(), temp->fd()); !copied) return copied.error();
    return PendingPatch(std::move(*target), std::move(*temp), info_from(*st),
                        static_cast<mode_t>(st->stx_mode & 07777));
}

// Pieces may come in any order. Writing past the end leaves zeros between: offset 20 in a 10-byte
// file makes bytes 10 to 19 zero. Empty |data| does not extend the file.
StorageResult<void> PendingPatch::write_at(std::uint64_t offset, std::span<const char> data) noexcept
{
    return write_all_at(temp_.fd(), offset, data);
}

StorageResult<void> PendingPatch::commit() { return temp_.commit(target_.parent.get(), target_.leaf, mode_); }

void PendingPatch::discard() noexcept { temp_.discard(); }

// False means that the name is taken, be it by a file, a directory or a link, even a dangling one;
// nothing is changed then.
StorageResult<bool> create_empty_file(const RootDirectory& root, std::string_view path)
{
    auto target = root.open_parent(path);
    if (!target) return target.error();
    root.leftovers().sweep_once(target->parent.get());
    // Opened before the file is created, so a directory that cannot be opened for syncing fails
    // the call with nothing made.
    auto entries = DirectorySync::open(target->parent.get());
    if (!entries) return entries.error();
    int fd = open_beneath(target->parent.get(), target->leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                          k_new_file_mode);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        return error_from_errno(errno);
    }
    UniqueFd file(fd);
    // The file is flushed before its entry. If either flush fails, the error is returned but the
    // new file remains.
    if (auto synced = sync_file(file.get()); !synced) return synced.error();
    if (auto synced = entries->sync(); !synced) return synced.error();
    return true;
}

StorageResult<void> create_collection(const RootDirectory& root, std::string_view path)
{
    auto target = root.open_parent(path);
    if (!target) return target.error();
    root.leftovers().sweep_once(target->parent.get());
    auto entries = DirectorySync::open(target->parent.get());
    if (!entries) return entries.error();
    // An existing name is an error here, not a false as in create_empty_file.
    if (::mkdirat(target->parent.get(), target->leaf.c_str(), k_new_collection_mode) != 0)
        return error_from_errno(errno);
    // If this fails, the directory exists all the same, and a repeated call meets EEXIST.
    return entries->sync();
}

} // namespace orbik::storage
