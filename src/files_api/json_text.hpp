#pragma once

#include <string>
#include <string_view>

namespace orbik::files_api {

// Appends |text| (valid UTF-8) as a JSON string literal, quotes included: '"', '\' and the
// control characters escaped, everything else as it is.
void append_json_string(std::string& out, std::string_view text);

} // namespace orbik::files_api
