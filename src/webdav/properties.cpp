#include "webdav/properties.hpp"

#include "http/http_dates.hpp"
#include "media_types/content_type.hpp"
#include "webdav/xml_reader.hpp"
#include "webdav/xml_writer.hpp"

#include <algorithm>
#include <charconv>

namespace orbik::webdav {

namespace {

// The prefix in the qualified name must be one letter and a colon, because find_live_property cuts
// off exactly two characters to get the local name.
struct Definition {
    std::string_view ns;
    std::string_view qualified; // prefix and local name, as written
};

constexpr Definition definition(LiveProperty p) noexcept
{
    switch (p) {
    case LiveProperty::creationdate: return {k_dav_namespace, "D:creationdate"};
    case LiveProperty::displayname: return {k_dav_namespace, "D:displayname"};
    case LiveProperty::getcontentlanguage: return {k_dav_namespace, "D:getcontentlanguage"};
    case LiveProperty::getcontentlength: return {k_dav_namespace, "D:getcontentlength"};
    case LiveProperty::getcontenttype: return {k_dav_namespace, "D:getcontenttype"};
    case LiveProperty::getetag: return {k_dav_namespace, "D:getetag"};
    case LiveProperty::getlastmodified: return {k_dav_namespace, "D:getlastmodified"};
    case LiveProperty::lockdiscovery: return {k_dav_namespace, "D:lockdiscovery"};
    case LiveProperty::resourcetype: return {k_dav_namespace, "D:resourcetype"};
    case LiveProperty::supportedlock: return {k_dav_namespace, "D:supportedlock"};
    case LiveProperty::quota_available_bytes: return {k_dav_namespace, "D:quota-available-bytes"};
    case LiveProperty::quota_used_bytes: return {k_dav_namespace, "D:quota-used-bytes"};
    case LiveProperty::executable: return {k_executable_namespace, "A:executable"};
    case LiveProperty::win32_creation_time: return {k_win32_namespace, "Z:Win32CreationTime"};
    case LiveProperty::win32_file_attributes: return {k_win32_namespace, "Z:Win32FileAttributes"};
    case LiveProperty::win32_last_access_time: return {k_win32_namespace, "Z:Win32LastAccessTime"};
    case LiveProperty::win32_last_modified_time: return {k_win32_namespace, "Z:Win32LastModifiedTime"};
    }
    // Reached only for a value that is none of the enumerators; a new property needs its own case
    // above.
    return {k_dav_namespace, "D:unknown"};
}

constexpr LiveProperty k_every_property[] = {
    LiveProperty::creationdate,
    LiveProperty::displayname,
    LiveProperty::getcontentlanguage,
    LiveProperty::getcontentlength,
    LiveProperty::getcontenttype,
    LiveProperty::getetag,
    LiveProperty::getlastmodified,
    LiveProperty::lockdiscovery,
    LiveProperty::resourcetype,
    LiveProperty::supportedlock,
    LiveProperty::quota_available_bytes,
    LiveProperty::quota_used_bytes,
    LiveProperty::executable,
    LiveProperty::win32_creation_time,
    LiveProperty::win32_file_attributes,
    LiveProperty::win32_last_access_time,
    LiveProperty::win32_last_modified_time,
};

constexpr std::string_view k_supported_locks =
    "<D:lockentry><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype></D:lockentry>"
    "<D:lockentry><D:lockscope><D:shared/></D:lockscope><D:locktype><D:write/></D:locktype></D:lockentry>";

template <class Int>
void append_number(std::string& out, Int value, int base = 10)
{
    // Enough for any 64-bit value in the two bases used, at most 20 characters in decimal and 17
    // in hex with a sign, so the error code is not checked. Base 2 would not fit.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
    out.append(digits, end);
}

std::string_view leaf_name(std::string_view path) noexcept
{
    // "a/b.txt" gives "b.txt"; a path without a slash is its own leaf.
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void open_tag(std::string& out, std::string_view qualified)
{
    out.push_back('<');
    out.append(qualified);
    out.push_back('>');
}

void close_tag(std::string& out, std::string_view qualified)
{
    out.append("</");
    out.append(qualified);
    out.push_back('>');
}

} // namespace

std::optional<LiveProperty> find_live_property(std::string_view ns, std::string_view local) noexcept
{
    for (LiveProperty p : k_every_property) {
        Definition d = definition(p);
        // "D:getetag" is compared as "getetag". Both comparisons are case-sensitive, and the
        // namespace has to match too, so the same local name in another namespace is not found.
        if (d.ns == ns && d.qualified.substr(2) == local) return p;
    }
    return std::nullopt;
}

void append_property_name(std::string& out, LiveProperty property)
{
    out.push_back('<');
    out.append(definition(property).qualified);
    out.append("/>");
}

void append_empty_property(std::string& out, std::string_view ns, std::string_view local)
{
    if (auto live = find_live_property(ns, local)) {
        append_property_name(out, *live);
        return;
    }
    out.push_back('<');
    if (ns.empty()) {
        out.append(local);
        out.append("/>");
        return;
    }
    out.append("R:");
    out.append(local);
    out.append(" xmlns:R=\"");
    append_xml_escaped(out, ns);
    out.append("\"/>");
}

std::int64_t creation_seconds(const storage::ResourceInfo& info) noexcept
{
    if (info.created) return info.created->seconds;
    return std::min(info.changed, info.modified).seconds;
}

void append_entity_tag(std::string& out, const storage::ResourceInfo& info)
{
    append_number(out, info.inode, 16);
    out.push_back('-');
    // For a file, inode 26 and size 255 begin the tag with "1a-ff-"; a collection with that inode
    // goes straight from "1a-" to the time.
    if (!info.is_collection) {
        append_number(out, info.size, 16);
        out.push_back('-');
    }
    // The cast keeps a time before 1970 from putting a minus sign in the tag, where "-" is the
    // separator.
    append_number(out, static_cast<std::uint64_t>(info.modified.microseconds()), 16);
}

std::string entity_tag(const storage::ResourceInfo& info)
{
    std::string out;
    append_entity_tag(out, info);
    return out;
}

void PropertyWriter::append_date(std::string& out, DateText& last, std::int64_t seconds,
                                 void (*format)(std::string&, std::int64_t))
{
    // An empty optional differs from every number, so the first call always formats. The old text
    // is cleared because the formatter appends. The check looks at the seconds alone, so each
    // DateText must be used with one format only; that is why created_rfc3339_ and created_ are
    // separate although both hold the creation time.
    if (last.seconds != seconds) {
        last.text.clear();
        format(last.text, seconds);
        last.seconds = seconds;
    }
    out.append(last.text);
}

void PropertyWriter::append_content_type(std::string& out, std::string_view leaf)
{
    // The type follows from the text after the last dot alone, unless that dot opens the name.
    auto dot = leaf.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        out.append(media_types::content_type_for(leaf));
        return;
    }
    std::string_view extension = leaf.substr(dot);
    if (extension != last_extension_) {
        last_type_ = media_types::content_type_for(leaf);
        last_extension_.assign(extension);
    }
    out.append(last_type_);
}

bool PropertyWriter::append(std::string& out, LiveProperty property, std::string_view path,
                            const storage::ResourceInfo& info)
{
    std::string_view tag = definition(property).qualified;
    switch (property) {
    case LiveProperty::displayname:
    case LiveProperty::getcontentlanguage:
    case LiveProperty::quota_available_bytes:
    case LiveProperty::quota_used_bytes: return false;
    case LiveProperty::getcontentlength:
    case LiveProperty::executable:
        if (info.is_collection) return false;
        break;
    default: break;
    }

    if (property == LiveProperty::resourcetype) {
        out.append(info.is_collection ? "<D:resourcetype><D:collection/></D:resourcetype>" : "<D:resourcetype/>");
        return true;
    }
    if (property == LiveProperty::lockdiscovery) {
        out.append("<D:lockdiscovery/>"); // the lock manager remembers no lock
        return true;
    }
    open_tag(out, tag);
    switch (property) {
    case LiveProperty::creationdate:
        append_date(out, created_rfc3339_, creation_seconds(info), http::append_rfc3339);
        break;
    case LiveProperty::getcontentlength: append_number(out, info.size); break;
    case LiveProperty::getcontenttype:
        if (info.is_collection) out.append("httpd/unix-directory");
        else append_content_type(out, leaf_name(path));
        break;
    case LiveProperty::getetag: append_entity_tag(out, info); break;
    case LiveProperty::getlastmodified:
        append_date(out, modified_, info.modified.seconds, http::append_http_date);
        break;
    case LiveProperty::supportedlock: out.append(k_supported_locks); break;
    case LiveProperty::executable: out.push_back(info.owner_executable ? 'T' : 'F'); break;
    case LiveProperty::win32_creation_time:
        append_date(out, created_, creation_seconds(info), http::append_http_date);
        break;
    case LiveProperty::win32_last_access_time:
        append_date(out, accessed_, info.accessed.seconds, http::append_http_date);
        break;
    case LiveProperty::win32_last_modified_time:
        append_date(out, modified_, info.modified.seconds, http::append_http_date);
        break;
    case LiveProperty::win32_file_attributes: {
        unsigned attributes = info.is_collection ? 0x10 : 0x20;
        if (leaf_name(path).starts_with('.')) attributes |= 0x02;
        char digits[9];
        for (int i = 7; i >= 0; --i) {
            digits[i] = "0123456789abcdef"[attributes & 0xF];
            attributes >>= 4;
        }
        out.append(digits, 8);
        break;
    }
    default: break;
    }
    close_tag(out, tag);
    return true;
}

} // namespace orbik::webdav
