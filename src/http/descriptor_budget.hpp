#pragma once

#include "http/connection_registry.hpp"

#include <cstddef>

namespace orbik::http {

// Keeps descriptors for new clients and for the files requests open. Every connection holds
// a descriptor even while it does nothing; once the table nears the process's limit, the
// connections that do nothing (idle ones first, then those waiting longest for a request
// head) are closed to make room. The acceptor's thread only.
class DescriptorBudget {
public:
    // Reads the process's descriptor limit now.
    explicit DescriptorBudget(ConnectionRegistry& registry);

    // After accept gave |descriptor|: the lowest free number is handed out, so a high one
    // means the table is nearly full.
    void accepted(int descriptor);
    // Accept failed for lack of descriptors (EMFILE, ENFILE): make room for the whole listen
    // backlog before the next try.
    void exhausted(std::size_t backlog);

private:
    ConnectionRegistry& registry_;
    std::size_t reserve_;
    int high_water_;
    // Accepts to let through before checking again: the connections chosen last time are
    // still closing, and their descriptors come back for these.
    std::size_t grace_ = 0;
};

} // namespace orbik::http
