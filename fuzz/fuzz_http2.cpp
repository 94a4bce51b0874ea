// Frames after the client preface, into the HTTP/2 front end. The preface is added here so
// that every input reaches the frame parser.
#include "connection_harness.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string input = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    input.append(reinterpret_cast<const char*>(data), size);
    orbik::fuzz::run_connection(input);
    return 0;
}
