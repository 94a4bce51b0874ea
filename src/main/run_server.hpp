#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace orbik::main {

// The fixed address the program serves on.
boost::asio::ip::tcp::endpoint default_listen_endpoint();

// The whole process: start-up in its fixed order, then serving until killed. Returns the
// exit status for start-up failures (1); command-line errors end the process inside
// (status 2, or 0 for help). |listen_on| exists so tests can bind another port.
int run_server(int argc, char** argv, const boost::asio::ip::tcp::endpoint& listen_on = default_listen_endpoint());

} // namespace orbik::main
