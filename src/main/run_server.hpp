#pragma once

namespace orbik::main {

// The whole process: start-up in its fixed order, then serving on 127.0.0.1:8080 until killed.
// Returns the exit status for start-up failures (1); command-line errors end the process
// inside (status 2, or 0 for help).
int run_server(int argc, char** argv);

} // namespace orbik::main
