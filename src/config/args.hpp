#pragma once

#include <boost/asio/ip/address.hpp>

#include <string>
#include <vector>

namespace orbik::config {

// The whole configuration of the process, read once from the command line.
struct Args {
    std::string content_dir;                           // as typed; resolved at start-up
    std::vector<boost::asio::ip::address> allowed_ips; // in the order given, duplicates kept
    std::string dav_user;
    std::string dav_pass;
    bool dav_guest = false;
    bool file_api = false; // serve /api/files and /api/file for the pages
    bool voice = false;    // serve dictation at /ws/voice
};

} // namespace orbik::config
