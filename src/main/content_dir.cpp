#include "main/content_dir.hpp"

namespace orbik::startup {

std::filesystem::path prepare_content_dir(const std::string& configured)
{
    std::error_code ec;
    auto canonical = std::filesystem::canonical(configured, ec);
    if (!ec) return canonical;
    // A failure here is not reported: the WebDAV endpoint answers for a missing directory.
    std::filesystem::create_directories(configured, ec);
    return configured;
}

} // namespace orbik::startup
