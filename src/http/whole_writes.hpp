#pragma once

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <limits>

namespace orbik::http {

// A completion condition for asio::async_write. Asio's own conditions hand the kernel at most
// 64 KiB a call, so a batch of 128 KiB would take two calls and its last few bytes a third. With this
// one, every call offers all that is left, and the kernel takes what its buffer has room for.
struct WholeWrites {
    std::size_t operator()(const boost::system::error_code& ec, std::size_t) const noexcept
    {
        return ec ? 0 : std::numeric_limits<std::size_t>::max();
    }
};

} // namespace orbik::http
