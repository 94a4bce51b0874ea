#include "config/utf8_validation.hpp"
#include "files_api/errors.hpp"
#include "files_api/json_text.hpp"
#include "files_api/operations.hpp"

#include <algorithm>
#include <string_view>

namespace orbik::files_api {

namespace {

std::string_view leaf_of(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// Directories first, then files; within each, names in byte order.
bool listed_before(const storage::Entry& a, const storage::Entry& b)
{
    if (a.info.is_collection != b.info.is_collection) return a.info.is_collection;
    return leaf_of(a.path) < leaf_of(b.path);
}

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

} // namespace

asio::awaitable<http::Response> serve_listing(storage::Storage& storage, std::string path)
{
    auto listed = co_await storage.list(std::move(path), storage::ListDepth::members);
    if (!listed) co_return storage_error_response(listed.error());
    std::vector<storage::Entry>& entries = *listed;
    if (entries.empty() || !entries.front().info.is_collection) co_return not_a_directory_response();

    // A name that is not UTF-8 cannot be written in JSON so that the page could send it
    // back unchanged; such members are left out rather than shown under a name that
    // would open or overwrite something else.
    auto members = std::span(entries).subspan(1);
    auto kept = std::partition(members.begin(), members.end(),
                               [](const storage::Entry& e) { return config::is_valid_utf8(e.path); });
    members = members.first(static_cast<std::size_t>(kept - members.begin()));
    std::sort(members.begin(), members.end(), listed_before);

    std::string body;
    body.reserve(2 + members.size() * 96);
    body.push_back('[');
    for (const auto& entry : members) {
        if (body.size() > 1) body.push_back(',');
        append_entry(body, entry);
    }
    body.push_back(']');

    http::Response r;
    r.headers.add("content-type", "application/json; charset=utf-8");
    r.body = std::move(body);
    co_return r;
}

} // namespace orbik::files_api
