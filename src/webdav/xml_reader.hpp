#pragma once

#include "storage/result.hpp"

#include <libxml/tree.h>

#include <memory>
#include <string_view>

namespace orbik::webdav {

inline constexpr std::string_view k_dav_namespace = "DAV:";

enum class XmlError {
    malformed,   // not well-formed XML or namespace rules broken
    declaration, // carries a document type declaration (refused: no entities, no DTD)
    too_complex, // more attributes on one element or more nodes than k_xml_bounds allows
};

// A parsed request body. Parsing is namespace-aware, loads nothing from the network or disk,
// expands no entities and refuses any DOCTYPE, so a body cannot reach outside itself or
// grow by entity expansion. The body is read as UTF-8 whatever it declares, and its shape is
// checked against k_xml_bounds first (see prescan_xml), so the parse takes time linear in
// its length.
class XmlDocument {
public:
    static storage::Result<XmlDocument, XmlError> parse(std::string_view text);

    const xmlNode* root() const noexcept { return xmlDocGetRootElement(doc_.get()); }

private:
    struct Free {
        void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
    };
    explicit XmlDocument(xmlDoc* doc) : doc_(doc) {}
    std::unique_ptr<xmlDoc, Free> doc_;
};

std::string_view local_name(const xmlNode* node) noexcept;
// The element's namespace URI; "" when it has none.
std::string_view namespace_uri(const xmlNode* node) noexcept;
bool is_element(const xmlNode* node, std::string_view ns, std::string_view local) noexcept;
inline bool is_dav_element(const xmlNode* node, std::string_view local) noexcept
{
    return is_element(node, k_dav_namespace, local);
}

// The first child element of |node| named |local| in the DAV: namespace, if any.
const xmlNode* find_dav_child(const xmlNode* node, std::string_view local) noexcept;

// Calls |fn| with each child element of |node|, in order.
template <class F>
void for_each_child_element(const xmlNode* node, F&& fn)
{
    for (const xmlNode* child = node ? node->children : nullptr; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE) fn(child);
}

bool is_valid_utf8(std::string_view bytes) noexcept;

} // namespace orbik::webdav
