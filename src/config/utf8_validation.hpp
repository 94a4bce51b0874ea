#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orbik::config {

// The first fault in a byte sequence that is meant to be UTF-8.
struct Utf8Error {
    std::size_t valid_up_to; // bytes before the fault, all valid UTF-8
    // Length of the invalid sequence (1 to 3); empty when the input ends inside a sequence
    // that could still have been completed.
    std::optional<std::size_t> invalid_length;
};

// Finds the first fault; empty when |bytes| is valid UTF-8. Overlong forms, surrogates and
// code points above U+10FFFF are faults.
std::optional<Utf8Error> find_utf8_error(std::string_view bytes) noexcept;

inline bool is_valid_utf8(std::string_view bytes) noexcept { return !find_utf8_error(bytes); }

// "invalid utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte sequence from index I".
std::string describe_utf8_error(const Utf8Error& error);

// |bytes| with every fault replaced by U+FFFD: one replacement per invalid sequence, and one
// for a sequence cut off by the end.
std::string to_display_utf8(std::string_view bytes);

} // namespace orbik::config
