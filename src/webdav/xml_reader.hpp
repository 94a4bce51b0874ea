#pragma once

#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string_view>

namespace orbik::webdav {

inline constexpr std::string_view k_dav_namespace = "DAV:";

// A parsed request body. Parsing is namespace-aware, loads nothing from the network or disk,
// expands no entities and refuses any DOCTYPE, so a body cannot reach outside itself or
// grow by entity expansion. The body is read as UTF-8 whatever it declares, and its shape is
// checked against k_xml_bounds first (see prescan_xml), so the parse takes time linear in
// its length.
class XmlDocument {
public:
    // Empty when |text| is not well-formed UTF-8 XML with namespaces, carries a document type
    // declaration, or is beyond k_xml_bounds: every one of them a body the request cannot use.
    static std::optional<XmlDocument> parse(std::string_view text);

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

} // namespace orbik::webdav
