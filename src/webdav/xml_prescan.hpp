#pragma once

#include <cstddef>
#include <string_view>

namespace orbik::webdav {

// Bounds on the shape of an XML request body, checked before libxml2 sees it: libxml2 checks
// an element's attributes for duplicates in time quadratic in their number, so one start tag
// of many thousand attributes would hold a thread for tens of seconds.
struct XmlBounds {
    std::size_t attributes_per_element = 64; // namespace declarations count as attributes
    std::size_t nodes = 10'000;              // elements, attributes, comments, CDATA sections, PIs
};

inline constexpr XmlBounds k_xml_bounds{};

enum class XmlShape {
    fits,
    malformed,   // not XML 1.0 in UTF-8: a stray "<", a broken tag, a character XML forbids
    declaration, // a DOCTYPE or any other markup declaration
    too_complex, // beyond |bounds|
};

// Reads the markup of |text| in one pass, without building anything, and says whether libxml2
// may parse it. It accepts a strict subset of well-formed XML: every input whose markup could
// be read differently by libxml2 (a "<" inside an attribute value or a processing
// instruction, a broken start tag, a character outside XML's range, a NUL of another
// encoding) is refused, so the tags counted here are the tags libxml2 would parse.
XmlShape prescan_xml(std::string_view text, const XmlBounds& bounds = k_xml_bounds) noexcept;

} // namespace orbik::webdav
