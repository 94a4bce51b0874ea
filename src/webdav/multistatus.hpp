#pragma once

#include "http/message.hpp"
#include "storage/storage.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace orbik::webdav {

// The start of a D:response, up to and with its D:href, and its end.
void append_response_start(std::string& out, std::string_view relative, bool is_collection);
void append_response_end(std::string& out);

// A D:propstat around the properties written between its start and its end, which gives
// them their |status|.
void append_propstat_start(std::string& out);
void append_propstat_end(std::string& out, unsigned status);

// Builds a 207 multistatus document in one string.
class Multistatus {
public:
    // |size_hint|: the expected length of the document, reserved up front.
    explicit Multistatus(std::size_t size_hint = 512);

    // The document so far, for writing a D:response's content between begin and end.
    std::string& out() noexcept { return out_; }
    void begin_response(std::string_view relative, bool is_collection)
    {
        append_response_start(out_, relative, is_collection);
    }
    void end_response() { append_response_end(out_); }
    // A D:response holding only an href and a status line.
    void add_status(std::string_view relative, bool is_collection, unsigned status);

    http::Response finish() &&;

private:
    std::string out_;
};

// The 207 answer of a tree operation that handled all but |failures|: one D:response with
// its status for each member that failed.
http::Response failure_multistatus(const std::vector<storage::MemberFailure>& failures);

// The D:response elements of a multistatus document, made one at a time when asked.
class ResponseSource {
public:
    virtual ~ResponseSource() = default;
    virtual std::size_t count() const = 0;
    // Appends the D:response at |index|: the same bytes every time.
    virtual void append_response(std::string& out, std::size_t index) = 0;
};

// The 207 response holding the elements of |source|. A small document is built whole; a
// large one is made twice, once to learn its length and once while it is sent, so that it
// is never held in memory whole.
http::Response multistatus_response(std::shared_ptr<ResponseSource> source);

} // namespace orbik::webdav
