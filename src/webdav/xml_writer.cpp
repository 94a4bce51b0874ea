#include "webdav/xml_writer.hpp"

#include "http/reason_phrase.hpp"

#include <charconv>

namespace orbik::webdav {

void append_xml_escaped(std::string& out, std::string_view text)
{
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view entity;
        switch (text[i]) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        default: continue;
        }
        out.append(text.substr(plain_from, i - plain_from));
        out.append(entity);
        plain_from = i + 1;
    }
    out.append(text.substr(plain_from));
}

void append_status_line(std::string& out, unsigned status)
{
    out.append("HTTP/1.1 ");
    char digits[8];
    auto end = std::to_chars(digits, digits + sizeof digits, status).ptr;
    out.append(digits, end);
    out.push_back(' ');
    out.append(http::reason_phrase(status));
}

std::string dav_error_body(std::string_view condition)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<D:error xmlns:D=\"DAV:\">\n<D:";
    out.append(condition);
    out.append("/>\n</D:error>\n");
    return out;
}

} // namespace orbik::webdav
