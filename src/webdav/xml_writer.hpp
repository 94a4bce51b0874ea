#pragma once

#include <string>
#include <string_view>

namespace orbik::webdav {

inline constexpr std::string_view k_xml_content_type = "application/xml; charset=utf-8";
inline constexpr std::string_view k_xml_declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// Appends |text| with the characters that XML text and attribute values reserve escaped.
void append_xml_escaped(std::string& out, std::string_view text);

// Appends "HTTP/1.1 " |status| " " and its reason phrase.
void append_status_line(std::string& out, unsigned status);

// The XML error body holding one empty condition element |condition| in the DAV: namespace.
std::string dav_error_body(std::string_view condition);

} // namespace orbik::webdav
