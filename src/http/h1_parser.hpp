#pragma once

#include "http/headers.hpp"

#include <boost/beast/http/basic_parser.hpp>

#include <cstddef>
#include <span>
#include <string>

namespace orbik::http {

// A request parser that keeps header fields exactly in arrival order (repeated names
// included) and copies body bytes straight into the reader's buffer.
class H1RequestParser final : public boost::beast::http::basic_parser<true> {
public:
    std::string method;
    std::string target;
    Headers headers;
    int version = 11; // major * 10 + minor, from the request line

    // Where the next body bytes go; the parser reports need_buffer once it is full.
    void set_body_destination(std::span<char> dest)
    {
        dest_ = dest;
        filled_ = 0;
    }
    std::size_t body_bytes_filled() const { return filled_; }

private:
    using error_code = boost::beast::error_code;
    using string_view = boost::beast::string_view;

    void on_request_impl(boost::beast::http::verb, string_view method_str, string_view target_str, int version_number,
                         error_code&) override
    {
        version = version_number;
        method.assign(method_str.data(), method_str.size());
        target.assign(target_str.data(), target_str.size());
    }
    void on_response_impl(int, string_view, int, error_code&) override {}
    void on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code&) override
    {
        headers.add(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
    }
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    std::size_t on_body_impl(string_view body, error_code& ec) override { return take(body, ec); }
    void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override { return take(body, ec); }
    void on_finish_impl(error_code&) override {}

    std::size_t take(string_view body, error_code& ec);

    std::span<char> dest_;
    std::size_t filled_ = 0;
};

} // namespace orbik::http
