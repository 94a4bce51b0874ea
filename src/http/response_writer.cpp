/*
 * Builds the text that goes ahead of an HTTP/1.1 response body: the status line, the response's
 * own headers, then the fields decided here. h1_header_block drives the other functions, dropping
 * framing fields, lowercasing the remaining names and closing with length, connection and date
 * lines. The date text is cached per thread, so it needs no lock.
 */
#include "http/response_writer.hpp"

#include <boost/beast/http/status.hpp>

#include <chrono>
#include <ctime>

namespace orbik::http {

// The view points into this thread's buffer, which a call in a later second overwrites: copy the
// text before then. Formatting happens at most once per change of second.
std::string_view current_http_date()
{
    thread_local std::time_t cached_second = 0;
    thread_local char text[32] = {};
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    if (now != cached_second) {
        std::tm tm{};
        gmtime_r(&now, &tm);
        std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        cached_second = now;
    }
    return text;
}

std::string_view reason_phrase(unsigned status) noexcept
{
    auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    return reason.empty() ? std::string_view("Unknown") : std::string_view(reason.data(), reason.size());
}

void append_lower(std::string& out, std::string_view name)
{
    // Only the bytes appended below are folded; what the string already holds, such as "HTTP/1.1",
    // keeps its case.
    const std::size_t at = out.size();
    out.append(name);
    for (std::size_t i = at; i < out.size(); ++i)
        if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
}

bool is_framing_field(std::string_view name) noexcept
{
    // By length first: nearly every field is none of these, and that is seen at once.
    switch (name.size()) {
    case 4: return header_name_equals(name, "date");
    case 10: return header_name_equals(name, "connection") || header_name_equals(name, "keep-alive");
    case 7: return header_name_equals(name, "upgrade");
    case 14: return header_name_equals(name, "content-length");
    case 16: return header_name_equals(name, "proxy-connection");
    case 17: return header_name_equals(name, "transfer-encoding");
    default: return false;
    }
}

std::string h1_header_block(const Response& response, bool keep_alive)
{
    std::string out;
    out.reserve(256);
    out.append("HTTP/1.1 ");
    out.append(std::to_string(response.status));
    out.push_back(' ');
    out.append(reason_phrase(response.status));
    out.append("\r\n");
    for (const auto& h : response.headers) {
        // A value set by a handler must not duplicate or contradict the lines written after this
        // loop.
        if (is_framing_field(h.name)) continue;
        append_lower(out, h.name);
        out.append(": ");
        out.append(h.value);
        out.append("\r\n");
    }
    // An empty body still gets "content-length: 0", which tells the client not to wait for more.
    if (!status_has_no_body(response.status)) {
        out.append("content-length: ");
        out.append(std::to_string(response.body.size()));
        out.append("\r\n");
    }
    // HTTP/1.1 connections persist by default, so only closing is announced.
    if (!keep_alive) out.append("connection: close\r\n");
    out.append("date: ");
    out.append(current_http_date());
    out.append("\r\n\r\n");
    return out;
}

} // namespace orbik::http
