#include "webdav/xml_prescan.hpp"

#include <string_view>

namespace orbik::webdav {

namespace {

constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";

constexpr bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where a name ends here. libxml2's names end at each of these bytes too, or earlier, and a
// name it finds shorter fails the tag without moving past the tag's end.
constexpr bool ends_name(char c) noexcept
{
    return is_space(c) || c == '/' || c == '>' || c == '<' || c == '=' || c == '"' || c == '\'' || c == '?';
}

// Control characters other than tab and line breaks, and U+FFFE and U+FFFF, are not XML
// characters. libxml2 stops a comment or a CDATA section at one and reads on from there as
// text, which would make markup of what is hidden here. Refusing NUL also keeps out the
// other encodings that libxml2 detects from the first bytes.
bool has_only_xml_characters(std::string_view text) noexcept
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE)
            return false;
    }
    return true;
}

class Scanner {
public:
    Scanner(std::string_view text, const XmlBounds& bounds) : text_(text), bounds_(bounds) {}

    XmlShape run()
    {
        if (!has_only_xml_characters(text_)) return XmlShape::malformed;
        if (text_.starts_with(k_byte_order_mark)) pos_ = k_byte_order_mark.size();
        while (pos_ < text_.size()) {
            pos_ = text_.find('<', pos_);
            if (pos_ == std::string_view::npos) break;
            XmlShape shape = markup();
            if (shape != XmlShape::fits) return shape;
        }
        return XmlShape::fits;
    }

private:
    std::string_view rest() const noexcept { return text_.substr(pos_); }
    char at(std::size_t i) const noexcept { return i < text_.size() ? text_[i] : '\0'; }
    bool counted() noexcept { return ++nodes_ <= bounds_.nodes; }

    std::size_t skip_spaces(std::size_t i) const noexcept
    {
        while (i < text_.size() && is_space(text_[i])) ++i;
        return i;
    }
    std::size_t skip_name(std::size_t i) const noexcept
    {
        while (i < text_.size() && !ends_name(text_[i])) ++i;
        return i;
    }
    bool has_lt(std::size_t from, std::size_t to) const noexcept
    {
        return text_.substr(from, to - from).find('<') != std::string_view::npos;
    }

    // One construct starting at the "<" at |pos_|; moves |pos_| past it.
    XmlShape markup()
    {
        if (rest().starts_with("<!--")) return comment();
        if (rest().starts_with("<![CDATA[")) return cdata();
        if (rest().starts_with("<!")) return XmlShape::declaration;
        if (rest().starts_with("<?")) return processing_instruction();
        if (rest().starts_with("</")) return end_tag();
        return start_tag();
    }

    XmlShape comment()
    {
        // "--" may only close a comment.
        std::size_t end = text_.find("--", pos_ + 4);
        if (end == std::string_view::npos || at(end + 2) != '>') return XmlShape::malformed;
        pos_ = end + 3;
        return counted() ? XmlShape::fits : XmlShape::too_complex;
    }

    XmlShape cdata()
    {
        std::size_t end = text_.find("]]>", pos_ + 9);
        if (end == std::string_view::npos) return XmlShape::malformed;
        pos_ = end + 3;
        return counted() ? XmlShape::fits : XmlShape::too_complex;
    }

    // The XML declaration too. A target libxml2 refuses makes it read on after "<?" as text,
    // so no "<" may hide before the "?>".
    XmlShape processing_instruction()
    {
        std::size_t target = pos_ + 2;
        std::size_t end = text_.find("?>", target);
        if (end == std::string_view::npos || skip_name(target) == target || has_lt(target, end))
            return XmlShape::malformed;
        pos_ = end + 2;
        return counted() ? XmlShape::fits : XmlShape::too_complex;
    }

    XmlShape end_tag()
    {
        std::size_t i = skip_name(pos_ + 2);
        if (i == pos_ + 2) return XmlShape::malformed;
        i = skip_spaces(i);
        if (at(i) != '>') return XmlShape::malformed;
        pos_ = i + 1;
        return XmlShape::fits;
    }

    // "<" name (spaces name spaces? "=" spaces? quoted value)* spaces? ("/>" | ">")
    XmlShape start_tag()
    {
        std::size_t i = skip_name(pos_ + 1);
        if (i == pos_ + 1) return XmlShape::malformed;
        if (!counted()) return XmlShape::too_complex;
        std::size_t attributes = 0;
        for (;;) {
            std::size_t after_spaces = skip_spaces(i);
            bool spaced = after_spaces > i;
            i = after_spaces;
            if (at(i) == '>') {
                pos_ = i + 1;
                return XmlShape::fits;
            }
            if (at(i) == '/' && at(i + 1) == '>') {
                pos_ = i + 2;
                return XmlShape::fits;
            }
            std::size_t name_end = skip_name(i);
            if (!spaced || name_end == i) return XmlShape::malformed;
            i = skip_spaces(name_end);
            if (at(i) != '=') return XmlShape::malformed;
            i = skip_spaces(i + 1);
            char quote = at(i);
            if (quote != '"' && quote != '\'') return XmlShape::malformed;
            std::size_t close = text_.find(quote, i + 1);
            // libxml2 stops a value at a "<" and reads on from it as markup.
            if (close == std::string_view::npos || has_lt(i + 1, close)) return XmlShape::malformed;
            i = close + 1;
            if (++attributes > bounds_.attributes_per_element || !counted()) return XmlShape::too_complex;
        }
    }

    std::string_view text_;
    const XmlBounds& bounds_;
    std::size_t pos_ = 0;
    std::size_t nodes_ = 0;
};

} // namespace

XmlShape prescan_xml(std::string_view text, const XmlBounds& bounds) noexcept { return Scanner(text, bounds).run(); }

} // namespace orbik::webdav
