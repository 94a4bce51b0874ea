#pragma once

#include <optional>
#include <string_view>

namespace orbik::webdav {

enum class Depth { zero, one, infinity };

// How "infinity" may be written. RFC 4918's grammar ignores case, as literal text in its ABNF
// does; PROPFIND answers only "infinity" and "Infinity" as infinity, and any other spelling as
// a depth it does not know, which lists the members alone.
enum class InfinitySpelling { any_case, first_letter_either_case };

// The depth a Depth header value names, spaces and tabs around it aside; empty for anything
// but "0", "1" and infinity spelt as |spelling| allows. Which depths a method accepts, and
// what an absent header means, is the method's own rule.
std::optional<Depth> parse_depth(std::string_view value,
                                 InfinitySpelling spelling = InfinitySpelling::any_case) noexcept;

} // namespace orbik::webdav
