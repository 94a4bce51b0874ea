#pragma once

namespace orbik::startup {

// Raises the soft limit on open descriptors to the hard limit: every connection holds one, and
// the soft limit a login shell or user service starts with (often 1,024) is far below what the
// system allows. A refusal leaves the limit as it was; nothing is reported.
void raise_open_file_limit() noexcept;

} // namespace orbik::startup
