#include "config/utf8_validation.hpp"
#include "files_api/errors.hpp"
#include "files_api/json_text.hpp"
#include "files_api/operations.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace orbik::files_api {

namespace {

// A directory with no more members than this is answered from one string; a larger one is
// measured, then made piece by piece as it is sent, so its answer is never held whole.
constexpr std::size_t k_whole_answer_members = 1024;

// What the stream makes at a time: many members, so the bytes are copied out in runs.
constexpr std::size_t k_piece_size = 16 * 1024;

// The array elements of a listing, one member at a time.
class MemberJson {
public:
    MemberJson(std::string path, storage::SharedMemberList members)
        : path_(std::move(path)), members_(std::move(members))
    {}

    std::size_t count() const noexcept { return members_->size(); }

    // Appends the member at |index|, preceded by a comma unless it is the first of the array
    // (|first| says so, and is cleared once a member was appended). A name that is not UTF-8
    // cannot be written in JSON so that the page could send it back unchanged; such members
    // are left out rather than shown under a name that would open or overwrite something else.
    void append(std::string& out, std::size_t index, bool& first)
    {
        member_path_.assign(path_);
        if (!path_.empty()) member_path_.push_back('/');
        member_path_.append(members_->name(index));
        if (!config::is_valid_utf8(member_path_)) return;
        if (!first) out.push_back(',');
        first = false;
        out.append("{\"name\":");
        append_json_string(out, members_->name(index));
        out.append(",\"path\":");
        append_json_string(out, member_path_);
        if (members_->is_collection(index)) {
            out.append(",\"is_dir\":true,\"size\":null}");
        } else {
            out.append(",\"is_dir\":false,\"size\":");
            out.append(std::to_string(members_->file_size(index)));
            out.push_back('}');
        }
    }

private:
    std::string path_;
    storage::SharedMemberList members_; // may be shared with requests that listed at the same time
    std::string member_path_;           // scratch
};

http::Response json_answer(http::Body body)
{
    http::Response r;
    r.headers.add("content-type", "application/json; charset=utf-8");
    r.body = std::move(body);
    return r;
}

// The array of a large directory, made again as it is sent from the members that were measured.
class ListingStream final : public http::BodyStream {
public:
    explicit ListingStream(std::unique_ptr<MemberJson> members) : members_(std::move(members))
    {
        pending_.push_back('[');
    }

    asio::awaitable<std::size_t> read_some(std::span<char> buf) override
    {
        if (offset_ == pending_.size() && !next_piece()) co_return 0;
        std::size_t n = std::min(buf.size(), pending_.size() - offset_);
        std::memcpy(buf.data(), pending_.data() + offset_, n);
        offset_ += n;
        co_return n;
    }

private:
    bool next_piece()
    {
        const std::size_t count = members_->count();
        if (next_ > count) return false;
        pending_.clear();
        offset_ = 0;
        while (next_ < count && pending_.size() < k_piece_size) members_->append(pending_, next_++, first_);
        if (next_ == count) {
            pending_.push_back(']');
            ++next_;
        }
        return true;
    }

    std::unique_ptr<MemberJson> members_;
    std::string pending_; // bytes made and not yet read, from |offset_| on
    std::size_t offset_ = 0;
    std::size_t next_ = 0; // the next member; count() stands for the array's end
    bool first_ = true;
};

} // namespace

asio::awaitable<http::Response> serve_listing(storage::Storage& storage, std::string path)
{
    auto found = co_await storage.stat(path);
    if (!found) co_return storage_error_response(found.error());
    if (!found->is_collection) co_return not_a_directory_response();

    auto listed = co_await storage.list_members(path);
    if (!listed) co_return storage_error_response(listed.error());
    auto members = std::make_unique<MemberJson>(std::move(path), std::move(*listed));
    const std::size_t count = members->count();
    bool first = true;
    if (count <= k_whole_answer_members) {
        std::string body = "[";
        body.reserve(2 + count * 96);
        for (std::size_t i = 0; i < count; ++i) members->append(body, i, first);
        body.push_back(']');
        co_return json_answer(std::move(body));
    }

    // Measured piece by piece, as the stream will make it.
    std::uint64_t length = 2;
    std::string measured;
    for (std::size_t i = 0; i < count; ++i) {
        members->append(measured, i, first);
        if (measured.size() >= k_piece_size) {
            length += measured.size();
            measured.clear();
        }
    }
    length += measured.size();
    co_return json_answer(http::Body::streamed(std::make_shared<ListingStream>(std::move(members)), length));
}

} // namespace orbik::files_api
