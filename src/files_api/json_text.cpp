/*
 * Builds a JSON string literal in one pass over the text, flushing the plain run before each
 * escaped byte and the last run after the loop.
 */
#include "files_api/json_text.hpp"

namespace orbik::files_api {

namespace {

bool needs_escape(unsigned char byte) noexcept { return byte < 0x20 || byte == '"' || byte == '\\' || byte == 0x7F; }

} // namespace

void append_json_string(std::string& out, std::string_view text)
{
    static constexpr char k_hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
        // characters without this cast.
        auto byte = static_cast<unsigned char>(text[i]);
        if (!needs_escape(byte)) continue;
        // Runs of plain bytes are copied whole: names rarely hold anything to escape.
        out.append(text.substr(plain_from, i - plain_from));
        plain_from = i + 1;
        switch (byte) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            // Only bytes below 0x20 and 0x7F get here, so the first two digits are zeros: 0x1F
            // ends in 1f.
            out.append("\\u00");
            out.push_back(k_hex[byte >> 4]);
            out.push_back(k_hex[byte & 0xF]);
        }
    }
    out.append(text.substr(plain_from));
    out.push_back('"');
}

} // namespace orbik::files_api
