#pragma once

#include "http/message.hpp"
#include "runtime/blocking_pool.hpp"
#include "webdav/xml_reader.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace orbik::webdav {

// XML request bodies (PROPFIND, PROPPATCH, LOCK) larger than this are refused with 413.
inline constexpr std::size_t k_max_xml_body = 1024 * 1024;

// Reads a whole XML request body. One that cannot be read, or is larger than k_max_xml_body,
// throws http::BodyError.
boost::asio::awaitable<std::string> read_xml_body(http::Request& request);

// A parsed XML request body, or the status that refuses it: 415 when the body is not UTF-8,
// else 400.
class XmlBody {
public:
    XmlBody(XmlDocument document) : content_(std::move(document)) {}
    explicit XmlBody(unsigned refusal) : content_(refusal) {}

    // Null when the body was refused.
    const XmlDocument* document() const noexcept { return std::get_if<XmlDocument>(&content_); }
    unsigned refusal() const noexcept { return document() ? 0 : std::get<unsigned>(content_); }

private:
    // A variant, not an optional: GCC 12 warns of a nested optional moved back from the pool.
    std::variant<XmlDocument, unsigned> content_;
};

// Parses a non-empty XML body; it is refused when it is not UTF-8, not well-formed, carries a
// DOCTYPE or is beyond k_xml_bounds.
XmlBody parse_xml_body(std::string_view body);

// The same on |pool|: a body of a megabyte takes milliseconds to parse, which a network
// thread owes to its other connections. |body| must outlive the call.
boost::asio::awaitable<XmlBody> parse_xml_body(std::string_view body, runtime::BlockingPool& pool);

// True when the request has a body with at least one byte (which is then consumed). A body
// that cannot be read throws http::BodyError.
boost::asio::awaitable<bool> has_body(http::Request& request);

} // namespace orbik::webdav
