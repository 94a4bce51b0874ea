#include "http/h1_parser.hpp"

#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <cstring>

namespace orbik::http {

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
