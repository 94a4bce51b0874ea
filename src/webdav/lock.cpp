#include "http/field_values.hpp"
#include "webdav/depth.hpp"
#include "webdav/errors.hpp"
#include "webdav/lock_token.hpp"
#include "webdav/methods.hpp"
#include "webdav/request_body.hpp"
#include "webdav/xml_writer.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace orbik::webdav {

namespace {

// Locks last at most this long, whatever the client asks.
constexpr std::uint64_t k_max_lock_seconds = 120;

std::uint64_t lock_timeout(const http::Headers& headers)
{
    auto value = headers.get("timeout");
    if (!value) return k_max_lock_seconds;
    std::string_view first = http::trim(value->substr(0, value->find(',')));
    constexpr std::string_view k_second = "Second-";
    if (!first.starts_with(k_second)) return k_max_lock_seconds; // "Infinite" or unknown
    first.remove_prefix(k_second.size());
    // A number past reading, too large for 64 bits included, gets the most we give.
    return std::min(http::parse_decimal(first).value_or(k_max_lock_seconds), k_max_lock_seconds);
}

// The first state token inside a list of an If header: "(<token>)", possibly after a
// resource tag "<uri>" (which stands outside the parentheses).
std::optional<std::string_view> first_state_token(std::string_view header)
{
    // For "</dav/a> (<urn:x>)" the tag is skipped because no list is open yet, and the result is
    // "urn:x" without its brackets. Entity tags in square brackets are jumped over, since their
    // text may hold any of the characters tested here. The result is a view into |header| and must
    // not outlive it.
    bool in_list = false;
    for (std::size_t i = 0; i < header.size(); ++i) {
        char c = header[i];
        if (c == '(') in_list = true;
        else if (c == ')') in_list = false;
        else if (c == '[') i = std::min(header.find(']', i), header.size());
        else if (c == '<') {
            auto close = header.find('>', i);
            // A bracket that never closes ends the search without a token.
            if (close == std::string_view::npos) return std::nullopt;
            if (in_list) return header.substr(i + 1, close - i - 1);
            i = close;
        }
    }
    return std::nullopt;
}

// Writes |node| back as XML with prefixes of our own: D for DAV:, a declared one for any
// other namespace, so the owner element reads the same inside our response.
void append_node(std::string& out, const xmlNode* node)
{
    // The parser has already decoded entities in the text, so it must be escaped again before
    // going into the response.
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        if (node->content) append_xml_escaped(out, reinterpret_cast<const char*>(node->content));
        return;
    }
    // Comments and processing instructions are dropped.
    if (node->type != XML_ELEMENT_NODE) return;
    std::string_view ns = namespace_uri(node);
    std::string name;
    if (ns == k_dav_namespace) name = "D:";
    else if (!ns.empty()) name = "O:";
    name.append(local_name(node));
    out.push_back('<');
    out.append(name);
    // O is declared afresh on each foreign element, so a nested element from another namespace
    // rebinds it for itself. D needs no declaration here because lock_response declares it on the
    // outer element.
    if (!ns.empty() && ns != k_dav_namespace) {
        out.append(" xmlns:O=\"");
        append_xml_escaped(out, ns);
        out.push_back('"');
    }
    for (const xmlAttr* a = node->properties; a; a = a->next) {
        if (a->ns) continue; // namespaced attributes carry nothing a lock owner needs
        out.push_back(' ');
        out.append(reinterpret_cast<const char*>(a->name));
        out.append("=\"");
        // libxml2 keeps an attribute's value in child nodes, so the pieces are joined here.
        for (const xmlNode* t = a->children; t; t = t->next)
            if (t->content) append_xml_escaped(out, reinterpret_cast<const char*>(t->content));
        out.push_back('"');
    }
    if (!node->children) {
        out.append("/>");
        return;
    }
    out.push_back('>');
    for (const xmlNode* child = node->children; child; child = child->next) append_node(out, child);
    out.append("</");
    out.append(name);
    out.push_back('>');
}

http::Response lock_response(unsigned status, const LockKind& kind, const std::string& token, const std::string& owner,
                             std::uint64_t timeout, const std::string& root_href)
{
    std::string body(k_xml_declaration);
    body.append("<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery><D:activelock><D:lockscope>");
    body.append(kind.shared ? "<D:shared/>" : "<D:exclusive/>");
    body.append("</D:lockscope><D:locktype><D:write/></D:locktype><D:depth>");
    body.append(kind.infinite_depth ? "Infinity" : "0");
    body.append("</D:depth>");
    body.append(owner);
    body.append("<D:timeout>Second-");
    body.append(std::to_string(timeout));
    body.append("</D:timeout><D:locktoken><D:href>");
    append_xml_escaped(body, token);
    body.append("</D:href></D:locktoken><D:lockroot><D:href>");
    body.append(root_href);
    body.append("</D:href></D:lockroot></D:activelock></D:lockdiscovery></D:prop>\n");

    http::Response r;
    r.status = status;
    r.headers.add("content-type", http::HeaderText::lasting(k_xml_content_type));
    r.headers.add("lock-token", "<" + token + ">");
    r.body = std::move(body);
    return r;
}

// A refresh: the same token again, with a new timeout. Nothing was recorded, so the token's
// own text says what kind of lock it was.
asio::awaitable<http::Response> refresh_lock(DavRequest& request, std::uint64_t timeout)
{
    auto header = request.http.headers.get("if");
    if (!header) co_return plain_status(400);
    auto token = first_state_token(*header);
    if (!token) co_return plain_status(400);
    auto kind = parse_lock_token(*token);
    if (!kind) co_return plain_status(412);
    std::string relative = request.path.relative();
    auto info = co_await request.storage.stat(relative);
    if (!info) co_return storage_error_response(info.error());
    co_return lock_response(200, *kind, std::string(*token), {}, timeout, href_for(relative, info->is_collection));
}

// A new lock, as the D:lockinfo of |body| asks for it. Every lock is granted; a lock on an
// unmapped path creates an empty file (RFC 4918 7.3).
asio::awaitable<http::Response> grant_lock(DavRequest& request, std::string_view body, std::uint64_t timeout)
{
    auto parsed = co_await parse_xml_body(body, request.pool);
    if (!parsed.document()) co_return plain_status(parsed.refusal());
    const xmlNode* root = parsed.document()->root();
    if (!is_dav_element(root, "lockinfo")) co_return plain_status(400);
    LockKind kind;
    const xmlNode* scope = find_dav_child(root, "lockscope");
    if (!scope || !find_dav_child(root, "locktype")) co_return plain_status(400);
    kind.shared = find_dav_child(scope, "shared") != nullptr;
    if (!kind.shared && !find_dav_child(scope, "exclusive")) co_return plain_status(400);
    // No Depth means infinity; a lock covers a resource alone or with all below it, so "1" is refused.
    if (auto value = request.http.headers.get("depth")) {
        auto depth = parse_depth(*value);
        if (!depth || *depth == Depth::one) co_return plain_status(400);
        kind.infinite_depth = *depth == Depth::infinity;
    }
    std::string owner;
    if (const xmlNode* o = find_dav_child(root, "owner")) append_node(owner, o);

    std::string relative = request.path.relative();
    unsigned status = 200;
    bool is_collection = false;
    auto info = co_await request.storage.stat(relative);
    if (info) {
        is_collection = info->is_collection;
    } else if (info.error() == storage::StorageError::not_found) {
        if (request.path.trailing_slash) co_return plain_status(409); // names a collection, and LOCK makes none
        auto created = co_await request.storage.create_empty_file(relative);
        if (!created) co_return storage_error_response(created.error());
        if (*created) status = 201;
    } else {
        co_return storage_error_response(info.error());
    }
    co_return lock_response(status, kind, make_lock_token(kind), owner, timeout, href_for(relative, is_collection));
}

} // namespace

asio::awaitable<http::Response> serve_lock(DavRequest& request)
{
    std::uint64_t timeout = lock_timeout(request.http.headers);
    std::string body = co_await read_xml_body(request.http);
    if (body.empty()) co_return co_await refresh_lock(request, timeout);
    co_return co_await grant_lock(request, body, timeout);
}

asio::awaitable<http::Response> serve_unlock(DavRequest&)
{
    co_return plain_status(204); // nothing was locked, so every unlock succeeds
}

} // namespace orbik::webdav
