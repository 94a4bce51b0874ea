#pragma once

#include "storage/resource_info.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace orbik::webdav {

inline constexpr std::string_view k_win32_namespace = "urn:schemas-microsoft-com:";
inline constexpr std::string_view k_executable_namespace = "http://apache.org/dav/props/";

// The namespace declarations every multistatus root element carries, for the prefixes
// D, Z and A that the live properties use.
inline constexpr std::string_view k_property_namespaces =
    " xmlns:D=\"DAV:\" xmlns:Z=\"urn:schemas-microsoft-com:\" xmlns:A=\"http://apache.org/dav/props/\"";

enum class LiveProperty {
    creationdate,
    displayname,
    getcontentlanguage,
    getcontentlength,
    getcontenttype,
    getetag,
    getlastmodified,
    lockdiscovery,
    resourcetype,
    supportedlock,
    quota_available_bytes,
    quota_used_bytes,
    executable,
    win32_creation_time,
    win32_file_attributes,
    win32_last_access_time,
    win32_last_modified_time,
};

// The properties of an allprop request (or of a PROPFIND without a body), in order.
inline constexpr std::array k_all_properties = {
    LiveProperty::creationdate,     LiveProperty::displayname,    LiveProperty::getcontentlanguage,
    LiveProperty::getcontentlength, LiveProperty::getcontenttype, LiveProperty::getetag,
    LiveProperty::getlastmodified,  LiveProperty::lockdiscovery,  LiveProperty::resourcetype,
    LiveProperty::supportedlock,
};

// Added after those for a client whose User-Agent contains "Microsoft".
inline constexpr std::array k_microsoft_properties = {
    LiveProperty::win32_creation_time,
    LiveProperty::win32_file_attributes,
    LiveProperty::win32_last_access_time,
    LiveProperty::win32_last_modified_time,
};

// Added after the allprop list in a propname answer.
inline constexpr std::array k_extra_property_names = {
    LiveProperty::quota_available_bytes,
    LiveProperty::quota_used_bytes,
    LiveProperty::executable,
    LiveProperty::win32_last_access_time,
};

std::optional<LiveProperty> find_live_property(std::string_view ns, std::string_view local) noexcept;

// Appends the property as an empty element, "<D:getetag/>".
void append_property_name(std::string& out, LiveProperty property);
// Appends the property named |local| in the namespace |ns| as an empty element: a live one as
// append_property_name does, any other in a namespace of its own ("<R:x xmlns:R="ns"/>").
void append_empty_property(std::string& out, std::string_view ns, std::string_view local);

// Writes the live properties of the resources of one listing. Members of a directory mostly
// share their timestamps' seconds and their extensions, so the last texts made are reused.
class PropertyWriter {
public:
    // Appends the property with its value for the resource at |path|. Appends nothing and
    // returns false when the resource does not have it.
    bool append(std::string& out, LiveProperty property, std::string_view path, const storage::ResourceInfo& info);

private:
    struct DateText {
        std::optional<std::int64_t> seconds;
        std::string text;
    };
    // Appends |seconds| written by |format|, made again only when they differ from |last|'s.
    void append_date(std::string& out, DateText& last, std::int64_t seconds,
                     void (*format)(std::string&, std::int64_t));
    void append_content_type(std::string& out, std::string_view leaf);

    DateText created_rfc3339_, created_, modified_, accessed_;
    std::string last_extension_; // with its dot; empty until a name with an extension was typed
    std::string_view last_type_;
};

// The entity tag without quotes: inode, size and modification time in microseconds, in hex
// joined by "-"; a collection's leaves out the size.
void append_entity_tag(std::string& out, const storage::ResourceInfo& info);
std::string entity_tag(const storage::ResourceInfo& info);

// The creation time, or when the file system keeps none, the earlier of the status-change
// and modification times.
std::int64_t creation_seconds(const storage::ResourceInfo& info) noexcept;

} // namespace orbik::webdav
