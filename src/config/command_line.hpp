#pragma once

#include "config/args.hpp"

#include <optional>
#include <string>
#include <vector>

namespace orbik::config {

// What the command line asks for. Either |args| is set (exit_status 0, nothing to print), or
// the process is to print |out| to standard output and |err| to standard error and end with
// |exit_status|: 0 after a help request, 2 after an error.
struct ParseOutcome {
    std::optional<Args> args;
    int exit_status = 0;
    std::string out;
    std::string err;
};

// Parses |argv|, whose first element is the program path (used for the usage line only).
// Arguments are examined from left to right; the first help option or error decides.
ParseOutcome parse_command_line(const std::vector<std::string>& argv);

// parse_command_line on the process's arguments; prints and exits when it yields no Args.
Args parse_args(int argc, char** argv);

} // namespace orbik::config
