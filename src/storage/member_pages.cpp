#include "storage/member_pages.hpp"

#include "storage/file_status.hpp"
#include "storage/local_files.hpp"
#include "storage/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <queue>
#include <string>
#include <utility>
#include <vector>

namespace orbik::storage {

namespace {

bool comes_before(bool a_collection, std::string_view a_name, bool b_collection, std::string_view b_name) noexcept
{
    if (a_collection != b_collection) return a_collection;
    return a_name < b_name;
}

struct Candidate {
    bool is_collection = false;
    std::string name;
    std::optional<ResourceInfo> info; // known already for a link, resolved while reading

    bool operator<(const Candidate& other) const noexcept
    {
        return comes_before(is_collection, name, other.is_collection, other.name);
    }
};

// Whether the member |e| of |dir| is listed, as a collection or not, with the status of a
// link's target, which is resolved from the root. Leaves out what list() leaves out. Costs
// no system call for the plain files and directories of file systems that report types.
std::optional<std::pair<bool, std::optional<ResourceInfo>>> judge(const RootDirectory& root, std::string_view path,
                                                                  int dir, const dirent& e)
{
    unsigned char type = e.d_type;
    if (type == DT_UNKNOWN) {
        auto st = status_at(dir, e.d_name, AT_SYMLINK_NOFOLLOW);
        if (!st) return std::nullopt;
        if (S_ISLNK(st->stx_mode)) type = DT_LNK;
        else if (S_ISDIR(st->stx_mode)) type = DT_DIR;
        else if (S_ISREG(st->stx_mode)) type = DT_REG;
        else return std::nullopt;
    }
    if (type == DT_DIR || type == DT_REG) return std::pair{type == DT_DIR, std::optional<ResourceInfo>()};
    if (type != DT_LNK) return std::nullopt;
    auto linked = root.open(detail::join(path, e.d_name), O_PATH);
    if (!linked) return std::nullopt;
    auto st = status_at(linked->get(), "", AT_EMPTY_PATH);
    if (!st || !is_servable(st->stx_mode)) return std::nullopt;
    return std::pair{S_ISDIR(st->stx_mode), std::optional<ResourceInfo>(info_from(*st))};
}

} // namespace

StorageResult<MemberPage> list_member_page(const RootDirectory& root, std::string_view path,
                                           const std::optional<ListingPosition>& after, std::size_t limit)
{
    auto handle = root.open(path, O_PATH | O_DIRECTORY);
    if (!handle) return handle.error();
    int dir = open_beneath(handle->get(), ".", O_RDONLY | O_DIRECTORY);
    if (dir < 0) return error_from_errno(errno);

    // The |limit| first candidates after |after|, the greatest on top, so that the directory is
    // read whole with no more than |limit| + 1 names held, however many it has.
    limit = std::max<std::size_t>(limit, 1);
    std::priority_queue<Candidate> kept;
    std::size_t later = 0;
    auto read = detail::for_each_member(UniqueFd(dir), detail::Uploads::sweep, [&](int dir_fd, const dirent& e) {
        const std::string_view name = e.d_name;
        auto judged = judge(root, path, dir_fd, e);
        if (!judged) return;
        const bool is_collection = judged->first;
        if (after && !comes_before(after->is_collection, after->name, is_collection, name)) return;
        ++later;
        if (kept.size() == limit && !comes_before(is_collection, name, kept.top().is_collection, kept.top().name))
            return;
        kept.push(Candidate{is_collection, std::string(name), std::move(judged->second)});
        if (kept.size() > limit) kept.pop();
    });
    if (!read) return read.error();

    MemberPage page;
    page.complete = later <= limit;
    std::vector<Candidate> ordered;
    ordered.reserve(kept.size());
    while (!kept.empty()) {
        ordered.push_back(std::move(const_cast<Candidate&>(kept.top())));
        kept.pop();
    }
    std::reverse(ordered.begin(), ordered.end());
    if (!ordered.empty()) page.last = {ordered.back().is_collection, ordered.back().name};
    page.members.reserve(ordered.size());
    for (Candidate& c : ordered) {
        std::optional<ResourceInfo> info = std::move(c.info);
        if (!info) {
            // Gone or changed since the directory was read: left out, as list() would.
            auto st = status_at(handle->get(), c.name.c_str(), AT_SYMLINK_NOFOLLOW);
            if (!st || !is_servable(st->stx_mode) || S_ISDIR(st->stx_mode) != c.is_collection) continue;
            info = info_from(*st);
        }
        page.members.push_back({detail::join(path, c.name), *info});
    }
    return page;
}

} // namespace orbik::storage
