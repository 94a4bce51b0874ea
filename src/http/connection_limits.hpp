#pragma once

#include <algorithm>
#include <chrono>

namespace orbik::http {

// Time limits on connections. A limit that runs out ends the connection (HTTP/2 first says
// GOAWAY). Transfers that keep moving are never cut, however long they take: the body and
// send limits count from the last byte that moved, not from the start.
struct ConnectionLimits {
    // From accept, or from the first byte of a later request, to the end of its header block.
    std::chrono::milliseconds request_head{30'000};
    // Between requests on a persistent connection, and on an HTTP/2 connection with no
    // stream open.
    std::chrono::milliseconds idle{75'000};
    // A handler waiting for request body bytes that do not come: the body read fails, and the
    // handler abandons the upload as for a cut connection.
    std::chrono::milliseconds body_progress{60'000};
    // A response the client takes no byte of: the kernel gives up on the connection
    // (TCP_USER_TIMEOUT), the pending write fails and the connection's buffers are released.
    std::chrono::milliseconds send_progress{60'000};

    // How often the limits above are checked; a connection ends at most this much before
    // its limit, never after it.
    std::chrono::milliseconds check_interval() const
    {
        constexpr std::chrono::milliseconds k_longest_interval{1'000};
        return std::clamp(std::min({request_head, idle, body_progress}) / 10, std::chrono::milliseconds{1},
                          k_longest_interval);
    }
};

// The limits the server runs with; only in-process tests pass others.
inline constexpr ConnectionLimits k_connection_limits{};

} // namespace orbik::http
