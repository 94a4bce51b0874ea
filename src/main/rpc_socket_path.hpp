#pragma once

#include <string>
#include <system_error>

namespace orbik::startup {

// Where the JSON-RPC back end's Unix socket is expected: "orbik/var/sockets/orbik_editor_ui.sock"
// below the home directory, which is $HOME when set and not empty, else the user database's
// entry for the real user id, else "/tmp". Never fails.
std::string rpc_socket_path();

// Creates the parent directories of |socket_path| and removes whatever an earlier run left at
// the path itself (the entry, not a link's target; a dangling link is left). Returns the
// operating-system error of the step that failed; a directory at the path is such an error.
std::error_code prepare_rpc_socket_path(const std::string& socket_path);

} // namespace orbik::startup
