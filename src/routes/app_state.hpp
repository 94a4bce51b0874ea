#pragma once

#include "access/ip_allow_list.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace orbik::webdav {
class WebDavHandler;
}
namespace orbik::files_api {
class FileApi;
}
namespace orbik::voice {
class VoiceService;
}

namespace orbik::routes {

// The read-only state every handler receives; built once at start-up and shared by
// reference count, never changed afterwards.
struct AppState {
    std::filesystem::path content_dir;
    std::string dav_user;
    std::string dav_pass;
    access::IpAllowList allowed_ips;
    std::shared_ptr<const webdav::WebDavHandler> dav_handler;
    bool dav_guest = false;
    std::shared_ptr<const files_api::FileApi> file_api; // null unless --file-api is given
    std::shared_ptr<voice::VoiceService> voice;         // null unless dictation is switched on
};

} // namespace orbik::routes
