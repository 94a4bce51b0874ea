// Lock tokens read back from If and Lock-Token headers: only our own form is accepted, and
// every token we issue reads back as the lock it was made for.
#include "webdav/lock_token.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace orbik::webdav;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (const auto kind = parse_lock_token(input)) {
        constexpr std::string_view k_scheme = "opaquetoken:";
        if (input.size() != k_scheme.size() + 36 + 4 || !input.starts_with(k_scheme)) std::abort();
        for (char c : input)
            if (c < 0x21 || c > 0x7E || c == '<' || c == '>' || c == '&') std::abort();
        if (kind->infinite_depth != (input[input.size() - 3] == 'I')) std::abort();
        if (kind->shared != (input.back() == 'S')) std::abort();
    }
    if (size > 0) {
        const LockKind issued{(data[0] & 1) != 0, (data[0] & 2) != 0};
        const auto back = parse_lock_token(make_lock_token(issued));
        if (!back || back->infinite_depth != issued.infinite_depth || back->shared != issued.shared) std::abort();
    }
    return 0;
}
