#pragma once

#include "storage/resource_info.hpp"
#include "storage/storage.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace orbik::webdav {

namespace asio = boost::asio;

using Listing = storage::StorageResult<std::vector<storage::Entry>>;

// Lets the requests for one listing that wait at the same time share one read of it. A request
// joins the next read to start, never one already under way, so its answer shows the tree as
// it was after the request came, as a read of its own would; it waits at most for the read
// in progress to end. Reading directories is most of a large PROPFIND's cost, and clients
// that poll one folder send the same PROPFIND at once.
class SharedListings {
public:
    using Reader = std::function<asio::awaitable<Listing>()>;

    // The listing of |path| at |depth| in the storage |owner|, made by |read| when this request
    // is the one that starts the read. Rethrows what |read| threw.
    asio::awaitable<std::shared_ptr<const Listing>> list(const void* owner, std::string path,
                                                         storage::ListDepth depth, Reader read);

private:
    struct Group;
    using Key = std::tuple<const void*, std::string, storage::ListDepth>;
    struct Slot {
        std::shared_ptr<Group> running; // its read has begun: no one may join it
        std::shared_ptr<Group> next;    // waiting for |running| to end; its first member reads
    };

    void finish(const Key& key, const std::shared_ptr<Group>& group);

    std::mutex mutex_;
    std::map<Key, Slot> slots_;
};

} // namespace orbik::webdav
