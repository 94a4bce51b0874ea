#include "storage/local_storage.hpp"

#include "storage/durability.hpp"
#include "storage/local_files.hpp"
#include "storage/local_tree.hpp"
#include "storage/member_listing.hpp"

#include <algorithm>

namespace orbik::storage {

namespace {

class LocalFileReader final : public FileReader {
public:
    LocalFileReader(UniqueFd fd, runtime::BlockingPool& pool) : fd_(std::move(fd)), pool_(pool) {}

    asio::awaitable<StorageResult<std::size_t>> read_at(std::uint64_t offset, std::span<char> buf) override
    {
        // An empty result means the first byte is not cached, and only then is a pool thread used.
        // A cached error or a short count is final for this call.
        if (auto cached = read_at_cached(fd_.get(), offset, buf)) co_return std::move(*cached);
        // The job refers to this coroutine's parameters and to the reader, so both have to stay
        // alive until it has finished. The other jobs here capture by reference on the same terms.
        // The storage:: prefix is needed because the member read_at hides the free function.
        co_return co_await pool_.run([&] { return storage::read_at(fd_.get(), offset, buf); });
    }

    // On the pool even when cached: sendfile has no way to refuse to wait for the disk.
    asio::awaitable<StorageResult<std::size_t>> send_to(int socket, std::uint64_t offset, std::size_t max) override
    {
        co_return co_await pool_.run([&] { return send_file_to(socket, fd_.get(), offset, max); });
    }

private:
    // Closed by the destructor on whichever thread drops the last reference: closing a file
    // opened read-only flushes nothing and does not block.
    UniqueFd fd_;
    runtime::BlockingPool& pool_;
};

class LocalFileWriter final : public FileWriter {
public:
    LocalFileWriter(UniqueFd fd, runtime::BlockingPool& pool) : fd_(std::move(fd)), pool_(pool) {}
    ~LocalFileWriter() override = default;

    asio::awaitable<StorageResult<void>> write_at(std::uint64_t offset, std::span<const char> data) override
    {
        // The write and its flush are one job, so success means the data is on stable storage.
        // Unlike an upload this changes the file in place, and a failure can leave part of the
        // data written.
        co_return co_await pool_.run_waiting([&]() -> StorageResult<void> {
            if (auto w = write_all_at(fd_.get(), offset, data); !w) return w.error();
            return sync_data(fd_.get());
        });
    }

private:
    UniqueFd fd_;
    runtime::BlockingPool& pool_;
};

class LocalUpload final : public Upload {
public:
    LocalUpload(PendingUpload pending, runtime::BlockingPool& pool, runtime::BlockingPool::Lane& changes)
        : pending_(std::move(pending)), pool_(pool), changes_(changes)
    {}
    // An upload dropped without commit or abort (a programming error) still leaves no
    // temporary file behind; PendingUpload's destructor removes it here.
    ~LocalUpload() override = default;

    const std::optional<ResourceInfo>& existing() const override { return pending_.existing(); }

    asio::awaitable<StorageResult<void>> write(std::span<const char> data) override
    {
        // Nothing is flushed per chunk; commit does that once for the whole file. Each write must
        // be awaited before the next, since chunks are placed at the file's current position.
        co_return co_await pool_.run([&] { return pending_.write(data); });
    }

    // Neither through the lane nor behind the pool's busy threads: the flushes wait for the
    // disk, and concurrent ones share its journal commits rather than wait in turn.
    asio::awaitable<StorageResult<void>> commit() override
    {
        co_return co_await pool_.run_waiting([&] { return pending_.commit(); });
    }

    asio::awaitable<void> abort() override
    {
        co_await pool_.run(changes_, [&] { pending_.discard(); });
    }

private:
    PendingUpload pending_;
    runtime::BlockingPool& pool_;
    runtime::BlockingPool::Lane& changes_;
};

class LocalPatch final : public Patch {
public:
    LocalPatch(PendingPatch pending, runtime::BlockingPool& pool, runtime::BlockingPool::Lane& changes)
        : pending_(std::move(pending)), pool_(pool), changes_(changes)
    {}

    const ResourceInfo& original() const override { return pending_.original(); }

    asio::awaitable<StorageResult<void>> write_at(std::uint64_t offset, std::span<const char> data) override
    {
        // Goes to the hidden copy, so readers of the path see the old content until commit.
        co_return co_await pool_.run([&] { return pending_.write_at(offset, data); });
    }

    asio::awaitable<StorageResult<void>> commit() override
    {
        co_return co_await pool_.run_waiting([&] { return pending_.commit(); }); // off the lane, as an upload's
    }

    asio::awaitable<void> abort() override
    {
        co_await pool_.run(changes_, [&] { pending_.discard(); });
    }

private:
    PendingPatch pending_; // its destructor removes a copy left neither committed nor aborted
    runtime::BlockingPool& pool_;
    runtime::BlockingPool::Lane& changes_;
};

// A listing leaves the other CPUs to other requests.
constexpr std::size_t k_max_lookup_helpers = 3;

} // namespace

LocalStorage::LocalStorage(std::filesystem::path root, runtime::BlockingPool& pool)
    : root_(std::move(root)),
      pool_(pool), lookup_helpers_{
                       std::min(pool.eager_threads() - 1, k_max_lookup_helpers), // the pool has one at least
                       [&pool](std::function<void()> job) { return pool.run_if_spare(std::move(job)); }}
{}

asio::awaitable<StorageResult<ResourceInfo>> LocalStorage::stat(std::string path)
{
    co_return co_await pool_.run([&] { return stat_resource(root_, path); });
}

asio::awaitable<StorageResult<Listing>> LocalStorage::list(std::string path, ListDepth depth)
{
    co_return co_await pool_.run([&]() -> StorageResult<Listing> {
        auto entries = list_entries(root_, path, depth, lookup_helpers_);
        if (!entries) return entries.error();
        return std::make_shared<const std::vector<Entry>>(std::move(entries).value());
    });
}

asio::awaitable<StorageResult<SharedMemberList>> LocalStorage::list_members(std::string path)
{
    co_return co_await pool_.run([&]() -> StorageResult<SharedMemberList> {
        auto members = list_member_sizes(root_, path, lookup_helpers_);
        if (!members) return members.error();
        return std::make_shared<const MemberList>(std::move(members).value());
    });
}

asio::awaitable<StorageResult<OpenedFile>> LocalStorage::open_read(std::string path, std::size_t preload_limit)
{
    // What the caches hold is served here; only what must wait for the disk goes to the pool.
    auto opened = open_for_reading_cached(root_, path, preload_limit);
    if (!opened) opened = co_await pool_.run([&] { return open_for_reading(root_, path, preload_limit); });
    if (!*opened) co_return opened->error();
    OpenForReading& found = **opened;
    OpenedFile out{found.info, std::move(found.content), nullptr};
    // Without a descriptor the reader stays null: the resource is a collection, or its whole
    // content is already in out.
    if (found.fd.valid()) out.reader = std::make_shared<LocalFileReader>(std::move(found.fd), pool_);
    co_return out;
}

asio::awaitable<StorageResult<OpenedForWrite>> LocalStorage::open_write(std::string path)
{
    auto opened = co_await pool_.run([&] { return open_for_writing(root_, path); });
    if (!opened) co_return opened.error();
    // The status was taken when the file was opened, so info does not follow later writes.
    co_return OpenedForWrite{opened->info, std::make_unique<LocalFileWriter>(std::move(opened->fd), pool_)};
}

asio::awaitable<StorageResult<std::unique_ptr<Upload>>> LocalStorage::begin_upload(std::string path)
{
    // On the lane because it creates the temporary file in the target's directory. Only this step
    // is held there; the content is written outside it.
    auto pending = co_await pool_.run(changes_, [&] { return PendingUpload::begin(root_, path); });
    if (!pending) co_return pending.error();
    co_return std::unique_ptr<Upload>(std::make_unique<LocalUpload>(std::move(*pending), pool_, changes_));
}

asio::awaitable<StorageResult<std::unique_ptr<Patch>>> LocalStorage::begin_patch(std::string path)
{
    // Not through the lane of directory changes: the copy may take long.
    auto pending = co_await pool_.run([&] { return PendingPatch::begin(root_, path); });
    if (!pending) co_return pending.error();
    co_return std::unique_ptr<Patch>(std::make_unique<LocalPatch>(std::move(*pending), pool_, changes_));
}

asio::awaitable<StorageResult<bool>> LocalStorage::write_file(std::string path, std::string_view data)
{
    // Creating and filling the temporary file is one job on the lane. If the write fails, pending
    // is destroyed on return and takes the temporary file with it.
    auto written = co_await pool_.run(changes_, [&]() -> StorageResult<PendingUpload> {
        auto pending = PendingUpload::begin(root_, path);
        if (!pending) return pending.error();
        if (auto w = pending->write(data); !w) return w.error();
        return pending;
    });
    if (!written) co_return written.error();
    // The commit's flushes leave the lane, as Upload::commit's do.
    co_return co_await pool_.run_waiting([&]() -> StorageResult<bool> {
        // The upload lives in this coroutine's frame between the two jobs. A failed commit has
        // already removed the temporary file, unless only the final directory sync failed, in
        // which case the new content is in place.
        if (auto c = written->commit(); !c) return c.error();
        // True means the path was created and false that it was replaced. It rests on the state
        // seen by begin, not on a new look at commit time.
        return !written->existing().has_value();
    });
}

asio::awaitable<StorageResult<bool>> LocalStorage::create_empty_file(std::string path)
{
    // Flushes the new file and its directory, hence run_waiting. The storage:: prefix selects the
    // free function; the unqualified name would find this member.
    co_return co_await pool_.run_waiting([&] { return storage::create_empty_file(root_, path); });
}

asio::awaitable<StorageResult<void>> LocalStorage::create_collection(std::string path)
{
    co_return co_await pool_.run_waiting([&] { return storage::create_collection(root_, path); });
}

asio::awaitable<StorageResult<std::vector<MemberFailure>>> LocalStorage::remove(std::string path)
{
    // An error means the operation as a whole failed, while a successful result carries a list of
    // MemberFailure that callers must still look at.
    co_return co_await pool_.run_waiting([&] { return remove_resource(root_, path); });
}

asio::awaitable<StorageResult<TreeOutcome>> LocalStorage::copy(std::string from, std::string to, bool recursive,
                                                               bool overwrite)
{
    // The whole copy is one job, so the coroutine resumes only once copy_resource has returned for
    // the entire request.
    co_return co_await pool_.run_waiting([&] { return copy_resource(root_, from, to, recursive, overwrite); });
}

asio::awaitable<StorageResult<bool>> LocalStorage::move(std::string from, std::string to, bool overwrite)
{
    co_return co_await pool_.run_waiting([&] { return move_resource(root_, from, to, overwrite); });
}

} // namespace orbik::storage
