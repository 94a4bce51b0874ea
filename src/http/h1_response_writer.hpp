#pragma once

#include "http/message.hpp"

#include <string>

namespace orbik::http {

// The HTTP/1.1 status line and header block of |response| (ending with the blank line),
// with "content-length" (unless the status forbids it) and "date" added after the
// handler's fields.
std::string h1_header_block(const Response& response, bool keep_alive);
// The same into |out|, replacing its text: a connection reuses one buffer for all its answers.
void write_h1_header_block(const Response& response, bool keep_alive, std::string& out);

} // namespace orbik::http
