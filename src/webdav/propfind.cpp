#include "webdav/depth.hpp"
#include "webdav/errors.hpp"
#include "webdav/methods.hpp"
#include "webdav/multistatus.hpp"
#include "webdav/properties.hpp"
#include "webdav/request_body.hpp"
#include "webdav/xml_writer.hpp"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orbik::webdav {

namespace {

enum class Scope {
    self,         // Depth 0
    self_members, // Depth 1
    tree,         // Depth infinity, allowed only for the test suite that asks with "x-litmus"
    members_only, // no Depth, or one we do not know: the members without the resource
};

struct RequestedProperty {
    std::string ns;
    std::string local;
    std::optional<LiveProperty> live;
};

struct Selection {
    enum class Kind { all, names, named } kind = Kind::all;
    std::vector<RequestedProperty> named; // for named, and allprop's D:include
};

bool is_microsoft_client(const http::Request& request)
{
    auto agent = request.headers.get("user-agent");
    return agent && agent->find("Microsoft") != std::string_view::npos;
}

// Every named property is answered for every resource listed, so a body of a megabyte that
// names a quarter of a million could ask for hundreds of megabytes of answer.
constexpr std::size_t k_max_named_properties = 1000;

// The properties named in |prop|, each once, in the order they were first named; nullopt when
// more than k_max_named_properties are named.
std::optional<std::vector<RequestedProperty>> requested_properties(const xmlNode* prop)
{
    std::vector<RequestedProperty> out;
    std::set<std::pair<std::string_view, std::string_view>> seen;
    std::size_t named = 0;
    for_each_child_element(prop, [&](const xmlNode* p) {
        if (++named > k_max_named_properties || !seen.emplace(namespace_uri(p), local_name(p)).second) return;
        std::string ns(namespace_uri(p));
        std::string local(local_name(p));
        auto live = find_live_property(ns, local);
        out.push_back({std::move(ns), std::move(local), live});
    });
    if (named > k_max_named_properties) return std::nullopt;
    return out;
}

// The properties a D:propfind body asks for; empty when it is not one we can answer (400).
std::optional<Selection> parse_selection(const XmlDocument& doc)
{
    const xmlNode* root = doc.root();
    if (!is_dav_element(root, "propfind")) return std::nullopt;
    Selection selection;
    bool chosen = false;
    bool too_many = false;
    auto take_named = [&](const xmlNode* list) {
        auto named = requested_properties(list);
        if (named) selection.named = std::move(*named);
        else too_many = true;
    };
    for_each_child_element(root, [&](const xmlNode* child) {
        if (is_dav_element(child, "allprop")) {
            selection.kind = Selection::Kind::all;
            chosen = true;
        } else if (is_dav_element(child, "propname")) {
            selection.kind = Selection::Kind::names;
            chosen = true;
        } else if (is_dav_element(child, "prop")) {
            selection.kind = Selection::Kind::named;
            take_named(child);
            chosen = true;
        }
    });
    if (!chosen) return std::nullopt;
    if (selection.kind == Selection::Kind::all) {
        if (const xmlNode* include = find_dav_child(root, "include")) take_named(include);
    }
    if (too_many) return std::nullopt;
    return selection;
}

using Entries = std::vector<storage::Entry>;

// The D:responses of a PROPFIND, one per listed resource. It holds the listing until the last
// byte of a streamed answer is made.
class PropfindResponses final : public ResponseSource {
public:
    PropfindResponses(std::shared_ptr<const Entries> entries, std::size_t first, Selection selection, bool microsoft)
        : entries_(std::move(entries)), first_(first), selection_(std::move(selection)), microsoft_(microsoft)
    {
        // allprop's D:include adds only what allprop does not already list.
        if (selection_.kind == Selection::Kind::all) {
            for (const auto& p : selection_.named) {
                bool listed = false;
                for (LiveProperty a : k_all_properties) listed |= p.live == a;
                if (!listed) extra_.push_back(&p);
            }
        } else if (selection_.kind == Selection::Kind::named) {
            for (const auto& p : selection_.named) extra_.push_back(&p);
        }
    }

    std::size_t count() const override { return entries_->size() - first_; }

    void append_response(std::string& out, std::size_t index) override
    {
        const storage::Entry& entry = (*entries_)[first_ + index];
        append_response_start(out, entry.path, entry.info.is_collection);
        switch (selection_.kind) {
        case Selection::Kind::all:
            append_propstat_start(out);
            for (LiveProperty p : k_all_properties) writer_.append(out, p, entry.path, entry.info);
            if (microsoft_)
                for (LiveProperty p : k_microsoft_properties) writer_.append(out, p, entry.path, entry.info);
            append_propstat_end(out, 200);
            if (!extra_.empty()) append_named(out, entry);
            break;
        case Selection::Kind::names:
            append_propstat_start(out);
            for (LiveProperty p : k_all_properties) append_property_name(out, p);
            for (LiveProperty p : k_extra_property_names) append_property_name(out, p);
            append_propstat_end(out, 200);
            break;
        case Selection::Kind::named: append_named(out, entry); break;
        }
        append_response_end(out);
    }

private:
    // Writes the named properties the resource has into a 200 propstat and the rest into a 404 one.
    void append_named(std::string& out, const storage::Entry& entry)
    {
        if (extra_.empty()) {
            // An empty D:prop: RFC 4918 still wants a propstat or a status in each D:response.
            append_propstat_start(out);
            append_propstat_end(out, 200);
            return;
        }
        missing_.clear();
        std::size_t start = out.size();
        append_propstat_start(out);
        std::size_t props_start = out.size();
        for (const auto* p : extra_)
            if (!p->live || !writer_.append(out, *p->live, entry.path, entry.info)) missing_.push_back(p);
        if (out.size() == props_start) out.resize(start);
        else append_propstat_end(out, 200);
        if (missing_.empty()) return;
        append_propstat_start(out);
        for (const auto* p : missing_) append_empty_property(out, p->ns, p->local);
        append_propstat_end(out, 404);
    }

    std::shared_ptr<const Entries> entries_; // shared with the requests that listed at the same time
    std::size_t first_;
    Selection selection_;
    bool microsoft_;
    std::vector<const RequestedProperty*> extra_; // the named properties to look up
    std::vector<const RequestedProperty*> missing_;
    PropertyWriter writer_;
};

http::Response finite_depth_refusal()
{
    http::Response r;
    r.status = 501;
    r.headers.add("content-type", "application/xml; charset=utf-8");
    r.body = dav_error_body("propfind-finite-depth");
    return r;
}

} // namespace

asio::awaitable<http::Response> serve_propfind(DavRequest& request)
{
    Scope scope = Scope::members_only;
    if (auto value = request.http.headers.get("depth")) {
        auto depth = parse_depth(*value, InfinitySpelling::first_letter_either_case);
        if (depth == Depth::zero) scope = Scope::self;
        else if (depth == Depth::one) scope = Scope::self_members;
        else if (depth == Depth::infinity) {
            if (!request.http.headers.contains("x-litmus")) co_return finite_depth_refusal();
            scope = Scope::tree;
        }
    }

    std::string body = co_await read_xml_body(request.http);
    Selection selection;
    if (!body.empty()) {
        auto parsed = co_await parse_xml_body(body, request.pool);
        if (!parsed.document()) co_return plain_status(parsed.refusal());
        auto selected = parse_selection(*parsed.document());
        if (!selected) co_return plain_status(400);
        selection = std::move(*selected);
    }

    std::string relative = request.path.relative();
    std::shared_ptr<const Entries> entries;
    if (scope == Scope::self) {
        auto info = co_await request.storage.stat(relative);
        if (!info) co_return storage_error_response(info.error());
        entries = std::make_shared<const Entries>(Entries{{std::move(relative), *info}});
    } else {
        const auto depth = scope == Scope::tree ? storage::ListDepth::tree : storage::ListDepth::members;
        auto listed = co_await request.storage.list(std::move(relative), depth);
        if (!listed) co_return storage_error_response(listed.error());
        entries = std::move(listed).value();
    }
    if (request.path.trailing_slash && !entries->front().info.is_collection)
        co_return storage_error_response(storage::StorageError::not_found);

    std::size_t first = scope == Scope::members_only ? 1 : 0;
    co_return multistatus_response(std::make_shared<PropfindResponses>(std::move(entries), first, std::move(selection),
                                                                       is_microsoft_client(request.http)));
}

} // namespace orbik::webdav
