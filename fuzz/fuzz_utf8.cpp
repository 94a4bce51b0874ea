// The UTF-8 check of RPC bodies and command-line values: the fault it reports must be
// consistent with the bytes, and the display form must always be valid text.
#include "config/utf8_validation.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using orbik::config::find_utf8_error;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto error = find_utf8_error(bytes);
    const auto display = orbik::config::to_display_utf8(bytes);
    if (!orbik::config::is_valid_utf8(display)) std::abort();
    if (!error) {
        if (display != bytes) std::abort();
        return 0;
    }

    if (error->valid_up_to >= size) std::abort();
    if (find_utf8_error(bytes.substr(0, error->valid_up_to))) std::abort();
    const std::size_t rest = size - error->valid_up_to;
    if (error->invalid_length) {
        if (*error->invalid_length < 1 || *error->invalid_length > 3 || *error->invalid_length > rest) std::abort();
    } else {
        // Cut off by the end: the tail is a lead byte and at most two continuations.
        if (rest > 3) std::abort();
    }
    if (orbik::config::describe_utf8_error(*error).empty()) std::abort();
    return 0;
}
