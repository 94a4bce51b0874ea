#pragma once

// Reads the multistatus documents the handler writes, for assertions: each D:response by its
// href, and the property names in the propstat of a given status.

#include "webdav/xml_reader.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orbik::testing {

struct ResponseEntry {
    std::string text; // the whole D:response element
    // The D:prop content of the propstat with |status|; empty when there is none.
    std::string props(unsigned status) const
    {
        std::string line = "<D:status>HTTP/1.1 " + std::to_string(status);
        std::size_t end = text.find(line);
        if (end == std::string::npos) return {};
        std::size_t prop_end = text.rfind("</D:prop>", end);
        std::size_t prop_start = text.rfind("<D:prop>", prop_end);
        return text.substr(prop_start + 8, prop_end - prop_start - 8);
    }
};

// The element names at the top level of an XML fragment, in order.
inline std::vector<std::string> top_level_names(std::string_view xml)
{
    std::vector<std::string> names;
    int depth = 0;
    for (std::size_t i = xml.find('<'); i != std::string_view::npos; i = xml.find('<', i + 1)) {
        std::size_t close = xml.find('>', i);
        std::string_view tag = xml.substr(i + 1, close - i - 1);
        if (tag.starts_with('/')) {
            --depth;
            continue;
        }
        bool self_closing = tag.ends_with('/');
        std::string_view name = tag.substr(0, tag.find_first_of(" /"));
        if (depth == 0) names.emplace_back(name);
        if (!self_closing) ++depth;
    }
    return names;
}

// The text between <|tag|> and </|tag|> in |xml|, first occurrence.
inline std::string element_text(std::string_view xml, std::string_view tag)
{
    std::string open = "<" + std::string(tag) + ">";
    std::string close = "</" + std::string(tag) + ">";
    auto start = xml.find(open);
    if (start == std::string_view::npos) return {};
    start += open.size();
    return std::string(xml.substr(start, xml.find(close, start) - start));
}

// The D:response elements of a multistatus, by href. Also checks the document is well-formed.
inline std::map<std::string, ResponseEntry> responses_by_href(std::string_view body)
{
    std::map<std::string, ResponseEntry> out;
    if (!webdav::XmlDocument::parse(body)) {
        out["<malformed>"] = {std::string(body)};
        return out;
    }
    constexpr std::string_view k_open = "<D:response>", k_close = "</D:response>";
    for (auto pos = body.find(k_open); pos != std::string_view::npos; pos = body.find(k_open, pos + 1)) {
        auto end = body.find(k_close, pos) + k_close.size();
        std::string text(body.substr(pos, end - pos));
        out[element_text(text, "D:href")] = {text};
    }
    return out;
}

} // namespace orbik::testing
