#pragma once

#include "http/message.hpp"
#include "runtime/blocking_pool.hpp"
#include "storage/result.hpp"
#include "webdav/xml_reader.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace orbik::webdav {

// XML request bodies (PROPFIND, PROPPATCH, LOCK) larger than this are refused with 413.
inline constexpr std::size_t k_max_xml_body = 1024 * 1024;

// Reads a whole XML request body, or gives the error response to send instead.
boost::asio::awaitable<storage::Result<std::string, http::Response>> read_xml_body(http::Request& request);

// Parses a non-empty XML body: 415 when it is not UTF-8, 400 when it is not well-formed,
// carries a DOCTYPE or is beyond k_xml_bounds.
storage::Result<XmlDocument, http::Response> parse_xml_body(std::string_view body);

// The same on |pool|: a body of a megabyte takes milliseconds to parse, which a network
// thread owes to its other connections. |body| must outlive the call.
boost::asio::awaitable<storage::Result<XmlDocument, http::Response>> parse_xml_body(std::string_view body,
                                                                                    runtime::BlockingPool& pool);

// True when the request has a body with at least one byte (which is then consumed). A body
// that cannot be read throws http::BodyError.
boost::asio::awaitable<bool> has_body(http::Request& request);

} // namespace orbik::webdav
