#include "http/h1_parser.hpp"

#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <cstring>

namespace orbik::http {

void H1RequestParser::on_header_impl(error_code& ec)
{
    // Beast reads a body of unknown coding as absent and the bytes that follow as the next
    // request; a proxy in front may take them as this one's body.
    if (transfer_encoded_ && !chunked()) ec = boost::beast::http::error::bad_transfer_encoding;
    else if (version >= 11 && host_fields_ != 1) ec = boost::beast::http::error::bad_field;
}

std::size_t H1RequestParser::take(string_view body, error_code& ec)
{
    std::size_t room = dest_.size() - filled_;
    if (room == 0) {
        ec = boost::beast::http::error::need_buffer;
        return 0;
    }
    std::size_t n = std::min(room, body.size());
    std::memcpy(dest_.data() + filled_, body.data(), n);
    filled_ += n;
    return n;
}

} // namespace orbik::http
