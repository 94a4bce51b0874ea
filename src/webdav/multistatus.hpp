#pragma once

#include "http/message.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace orbik::webdav {

// Builds a 207 multistatus document in one string.
class Multistatus {
public:
    // |size_hint|: the expected length of the document, reserved up front.
    explicit Multistatus(std::size_t size_hint = 512);

    // The document so far, for writing a D:response's content between begin and end.
    std::string& out() noexcept { return out_; }
    void begin_response(std::string_view relative, bool is_collection);
    void end_response();
    // A D:response holding only an href and a status line.
    void add_status(std::string_view relative, bool is_collection, unsigned status);

    http::Response finish() &&;

private:
    std::string out_;
};

} // namespace orbik::webdav
