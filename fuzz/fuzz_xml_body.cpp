// XML request bodies as PROPFIND, PROPPATCH and LOCK read them. A parsed body never holds a
// document type declaration or an entity reference, so nothing was defined, expanded or loaded,
// and no element carries more attributes than the prescan lets through.
#include "webdav/request_body.hpp"
#include "webdav/xml_prescan.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check_tree(const xmlNode* node)
{
    for (; node; node = node->next) {
        if (node->type == XML_ENTITY_REF_NODE || node->type == XML_ENTITY_DECL || node->type == XML_DTD_NODE)
            std::abort();
        if (node->type == XML_ELEMENT_NODE) {
            std::size_t attributes = 0;
            for (const xmlAttr* a = node->properties; a; a = a->next) ++attributes;
            for (const xmlNs* ns = node->nsDef; ns; ns = ns->next) ++attributes;
            if (attributes > orbik::webdav::k_xml_bounds.attributes_per_element) std::abort();
        }
        check_tree(node->children);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto parsed = orbik::webdav::parse_xml_body(body);
    if (parsed.document()) {
        const xmlNode* root = parsed.document()->root();
        if (!root || root->doc->intSubset || root->doc->extSubset) std::abort();
        check_tree(root->doc->children);
    } else if (parsed.refusal() != 400 && parsed.refusal() != 415) {
        std::abort();
    }
    return 0;
}
