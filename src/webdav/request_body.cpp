#include "webdav/request_body.hpp"

#include "config/utf8_validation.hpp"

namespace orbik::webdav {

boost::asio::awaitable<std::string> read_xml_body(http::Request& request)
{
    co_return co_await http::read_whole_body(*request.body, k_max_xml_body);
}

XmlBody parse_xml_body(std::string_view body)
{
    if (!config::is_valid_utf8(body)) return XmlBody(415u);
    auto doc = XmlDocument::parse(body);
    if (!doc) return XmlBody(400u);
    return std::move(*doc);
}

boost::asio::awaitable<XmlBody> parse_xml_body(std::string_view body, runtime::BlockingPool& pool)
{
    co_return co_await pool.run([body] { return parse_xml_body(body); });
}

boost::asio::awaitable<bool> has_body(http::Request& request)
{
    if (auto announced = request.body->announced_length()) co_return *announced > 0;
    char probe[1];
    co_return co_await request.body->read_some(probe) > 0;
}

} // namespace orbik::webdav
