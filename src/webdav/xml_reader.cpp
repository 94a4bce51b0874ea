#include "webdav/xml_reader.hpp"

#include "config/utf8_validation.hpp"
#include "webdav/xml_prescan.hpp"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <climits>

namespace orbik::webdav {

namespace {

// Stops the parse as soon as a DOCTYPE starts, before its internal subset is read.
void refuse_doctype(void* context, const xmlChar*, const xmlChar*, const xmlChar*)
{
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
    ctxt->_private = ctxt; // marks the refusal
    xmlStopParser(ctxt);
}

// Parse errors are answered with a status, never printed.
void ignore_error(void*, xmlErrorPtr) {}

// IGNORE_ENC: a declared encoding would make libxml2 decode the rest of the body differently
// from the bytes that prescan_xml checked.
constexpr int k_parse_options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC;

const char* as_chars(const xmlChar* s) noexcept { return reinterpret_cast<const char*>(s); }

} // namespace

std::optional<XmlDocument> XmlDocument::parse(std::string_view text)
{
    if (text.size() > static_cast<std::size_t>(INT_MAX) || !config::is_valid_utf8(text)) return std::nullopt;
    if (prescan_xml(text) != XmlShape::fits) return std::nullopt;
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size()));
    if (!ctxt) return std::nullopt;
    xmlCtxtUseOptions(ctxt, k_parse_options);
    ctxt->sax->internalSubset = refuse_doctype;
    ctxt->sax->serror = ignore_error;
    ctxt->_private = nullptr;
    xmlParseDocument(ctxt);
    bool refused = ctxt->_private != nullptr;
    bool well_formed = ctxt->wellFormed && ctxt->nsWellFormed;
    xmlDoc* doc = ctxt->myDoc;
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
    XmlDocument out(doc);
    if (refused || !well_formed || !doc || !out.root()) return std::nullopt;
    return out;
}

std::string_view local_name(const xmlNode* node) noexcept
{
    return node && node->name ? std::string_view(as_chars(node->name)) : std::string_view();
}

std::string_view namespace_uri(const xmlNode* node) noexcept
{
    return node && node->ns && node->ns->href ? std::string_view(as_chars(node->ns->href)) : std::string_view();
}

bool is_element(const xmlNode* node, std::string_view ns, std::string_view local) noexcept
{
    return node && node->type == XML_ELEMENT_NODE && local_name(node) == local && namespace_uri(node) == ns;
}

const xmlNode* find_dav_child(const xmlNode* node, std::string_view local) noexcept
{
    for (const xmlNode* child = node ? node->children : nullptr; child; child = child->next)
        if (is_dav_element(child, local)) return child;
    return nullptr;
}

} // namespace orbik::webdav
