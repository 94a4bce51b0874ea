// Raw bytes on a new connection, through protocol detection into the HTTP/1.1 front end.
#include "connection_harness.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orbik::fuzz::run_connection({reinterpret_cast<const char*>(data), size});
    return 0;
}
