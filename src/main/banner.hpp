#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

namespace orbik::startup {

// The start-up banner: version, socket path, content directory and the endpoints. Paths are
// shown with invalid UTF-8 replaced by U+FFFD. The password is masked, and with guest access
// on neither user name nor password appears. With |file_api| the two page interfaces are
// listed after the WebDAV lines; with |voice| the dictation line says it is served. Flushes |out|.
void print_banner(std::ostream& out, const std::string& socket_path, const std::filesystem::path& content_dir,
                  std::string_view dav_user, bool dav_guest, bool file_api = false, bool voice = false);

// The two lines printed once the listener is bound. Flushes |out|.
void print_listening(std::ostream& out, std::string_view address, const std::string& socket_path);

} // namespace orbik::startup
