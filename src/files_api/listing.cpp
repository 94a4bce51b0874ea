#include "config/utf8_validation.hpp"
#include "files_api/errors.hpp"
#include "files_api/json_text.hpp"
#include "files_api/operations.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace orbik::files_api {

namespace {

// Members held at once. A directory with no more than this many is answered from one read;
// a larger one is read page by page, twice (once to size the answer, once to send it), so
// memory stays the same whatever the member count.
constexpr std::size_t k_page_members = 1024;

std::string_view leaf_of(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// A name that is not UTF-8 cannot be written in JSON so that the page could send it back
// unchanged; such members are left out rather than shown under a name that would open or
// overwrite something else.
bool is_listable(const storage::Entry& entry) { return config::is_valid_utf8(entry.path); }

void append_entry(std::string& out, const storage::Entry& entry)
{
    out.append("{\"name\":");
    append_json_string(out, leaf_of(entry.path));
    out.append(",\"path\":");
    append_json_string(out, entry.path);
    if (entry.info.is_collection) {
        out.append(",\"is_dir\":true,\"size\":null}");
    } else {
        out.append(",\"is_dir\":false,\"size\":");
        out.append(std::to_string(entry.info.size));
        out.push_back('}');
    }
}

// The members of |page| as array elements, each preceded by a comma unless it is the first
// of the whole array (|first| says so, and is cleared).
void append_members(std::string& out, const storage::MemberPage& page, bool& first)
{
    for (const auto& entry : page.members) {
        if (!is_listable(entry)) continue;
        if (!first) out.push_back(',');
        first = false;
        append_entry(out, entry);
    }
}

http::Response json_answer(http::Body body)
{
    http::Response r;
    r.headers.add("content-type", "application/json; charset=utf-8");
    r.body = std::move(body);
    return r;
}

// The array of a large directory, made page by page as it is sent. Its length was fixed by a
// sizing read; should the directory change in between, members that no longer fit are left
// out and a shorter array is padded with blanks, so the answer stays well-formed JSON.
class ListingStream final : public http::BodyStream {
public:
    ListingStream(storage::Storage& storage, std::string path, storage::MemberPage first, std::uint64_t length)
        : storage_(storage), path_(std::move(path)), length_(length)
    {
        pending_.push_back('[');
        take(first);
    }

    asio::awaitable<std::size_t> read_some(std::span<char> buf) override
    {
        while (offset_ == pending_.size()) {
            if (finished_) co_return 0;
            produced_ += pending_.size();
            pending_.clear();
            offset_ = 0;
            auto page = co_await storage_.list_members_after(path_, after_, k_page_members);
            if (!page) throw std::runtime_error("listing failed");
            take(*page);
        }
        std::size_t n = std::min(buf.size(), pending_.size() - offset_);
        std::memcpy(buf.data(), pending_.data() + offset_, n);
        offset_ += n;
        co_return n;
    }

private:
    void take(const storage::MemberPage& page)
    {
        for (const auto& entry : page.members) {
            if (!is_listable(entry)) continue;
            scratch_.clear();
            if (!first_) scratch_.push_back(',');
            append_entry(scratch_, entry);
            if (produced_ + pending_.size() + scratch_.size() + 1 > length_) {
                finish();
                return;
            }
            pending_.append(scratch_);
            first_ = false;
        }
        after_ = page.last;
        if (page.complete) finish();
    }

    void finish()
    {
        pending_.push_back(']');
        produced_ += pending_.size();
        pending_.append(static_cast<std::size_t>(length_ - produced_), ' ');
        produced_ = length_;
        finished_ = true;
    }

    storage::Storage& storage_; // lives as long as the process
    std::string path_;
    std::uint64_t length_;
    std::optional<storage::ListingPosition> after_;
    std::string pending_; // bytes made and not yet read, from |offset_| on
    std::size_t offset_ = 0;
    std::uint64_t produced_ = 0; // bytes made before |pending_|
    std::string scratch_;
    bool first_ = true;
    bool finished_ = false;
};

} // namespace

asio::awaitable<http::Response> serve_listing(storage::Storage& storage, std::string path)
{
    auto found = co_await storage.stat(path);
    if (!found) co_return storage_error_response(found.error());
    if (!found->is_collection) co_return not_a_directory_response();

    auto first = co_await storage.list_members_after(path, std::nullopt, k_page_members);
    if (!first) co_return storage_error_response(first.error());
    bool none_yet = true;
    if (first->complete) {
        std::string body = "[";
        body.reserve(2 + first->members.size() * 96);
        append_members(body, *first, none_yet);
        body.push_back(']');
        co_return json_answer(std::move(body));
    }

    // Sizing read: the same pages the stream will read, measured and dropped.
    std::uint64_t length = 2;
    std::string measured;
    append_members(measured, *first, none_yet);
    length += measured.size();
    std::optional<storage::ListingPosition> after = first->last;
    for (;;) {
        auto page = co_await storage.list_members_after(path, after, k_page_members);
        if (!page) co_return storage_error_response(page.error());
        measured.clear();
        append_members(measured, *page, none_yet);
        length += measured.size();
        if (page->complete) break;
        after = std::move(page->last);
    }
    auto stream = std::make_shared<ListingStream>(storage, std::move(path), std::move(*first), length);
    co_return json_answer(http::Body::streamed(std::move(stream), length));
}

} // namespace orbik::files_api
