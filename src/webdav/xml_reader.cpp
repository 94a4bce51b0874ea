#include "webdav/xml_reader.hpp"

#include "webdav/xml_prescan.hpp"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <climits>
#include <cstdint>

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

storage::Result<XmlDocument, XmlError> XmlDocument::parse(std::string_view text)
{
    if (text.size() > static_cast<std::size_t>(INT_MAX) || !is_valid_utf8(text)) return XmlError::malformed;
    switch (prescan_xml(text)) {
    case XmlShape::fits: break;
    case XmlShape::malformed: return XmlError::malformed;
    case XmlShape::declaration: return XmlError::declaration;
    case XmlShape::too_complex: return XmlError::too_complex;
    }
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size()));
    if (!ctxt) return XmlError::malformed;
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
    if (refused) return XmlError::declaration;
    if (!well_formed || !doc || !out.root()) return XmlError::malformed;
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

bool is_valid_utf8(std::string_view bytes) noexcept
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        std::uint32_t code;
        if ((c & 0xE0) == 0xC0) { extra = 1; code = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; code = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; code = c & 0x07; }
        else return false;
        if (i + extra >= bytes.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t k_min[] = {0, 0x80, 0x800, 0x10000};
        if (code < k_min[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

} // namespace orbik::webdav
