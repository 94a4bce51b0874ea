#include "webdav/multistatus.hpp"

#include "webdav/addressing.hpp"
#include "webdav/errors.hpp"
#include "webdav/properties.hpp"
#include "webdav/xml_writer.hpp"

#include <algorithm>
#include <cstring>

namespace orbik::webdav {

namespace {

constexpr std::string_view k_document_end = "</D:multistatus>\n";

// Documents up to this size are sent from one string; a streamed body costs the sender a
// buffer of this size anyway.
constexpr std::size_t k_whole_document_limit = 64 * 1024;

// What the streamed body makes at a time: a few D:responses, so the bytes are copied out in
// runs rather than one element at a time.
constexpr std::size_t k_piece_size = 8 * 1024;

void append_document_start(std::string& out)
{
    out.append(k_xml_declaration);
    out.append("<D:multistatus");
    out.append(k_property_namespaces);
    out.append(">\n");
}

http::Response multistatus_status()
{
    http::Response r;
    r.status = 207;
    r.headers.add("content-type", http::HeaderText::lasting(k_xml_content_type));
    return r;
}

class MultistatusStream final : public http::BodyStream {
public:
    explicit MultistatusStream(std::shared_ptr<ResponseSource> source) : source_(std::move(source))
    {
        append_document_start(piece_);
    }

    boost::asio::awaitable<std::size_t> read_some(std::span<char> buf) override
    {
        std::size_t n = 0;
        while (n < buf.size() && (pos_ < piece_.size() || next_piece())) {
            std::size_t k = std::min(buf.size() - n, piece_.size() - pos_);
            std::memcpy(buf.data() + n, piece_.data() + pos_, k);
            n += k;
            pos_ += k;
        }
        co_return n;
    }

private:
    bool next_piece()
    {
        const std::size_t count = source_->count();
        if (next_ > count) return false;
        piece_.clear();
        pos_ = 0;
        while (next_ < count && piece_.size() < k_piece_size) source_->append_response(piece_, next_++);
        if (next_ == count && piece_.size() < k_piece_size) {
            piece_.append(k_document_end);
            ++next_;
        }
        return true;
    }

    std::shared_ptr<ResponseSource> source_;
    std::string piece_;
    std::size_t pos_ = 0;
    std::size_t next_ = 0; // the next element; count() stands for the document's end
};

} // namespace

void append_response_start(std::string& out, std::string_view relative, bool is_collection)
{
    out.append("<D:response><D:href>");
    append_href(out, relative, is_collection);
    out.append("</D:href>");
}

void append_response_end(std::string& out) { out.append("</D:response>\n"); }

void append_propstat_start(std::string& out) { out.append("<D:propstat><D:prop>"); }

void append_propstat_end(std::string& out, unsigned status)
{
    out.append("</D:prop><D:status>");
    append_status_line(out, status);
    out.append("</D:status></D:propstat>");
}

Multistatus::Multistatus(std::size_t size_hint)
{
    out_.reserve(size_hint + 256);
    append_document_start(out_);
}

void Multistatus::add_status(std::string_view relative, bool is_collection, unsigned status)
{
    begin_response(relative, is_collection);
    out_.append("<D:status>");
    append_status_line(out_, status);
    out_.append("</D:status>");
    end_response();
}

http::Response Multistatus::finish() &&
{
    out_.append(k_document_end);
    http::Response r = multistatus_status();
    r.body = std::move(out_);
    return r;
}

http::Response failure_multistatus(const std::vector<storage::MemberFailure>& failures)
{
    Multistatus ms(failures.size() * 160);
    for (const auto& f : failures) ms.add_status(f.path, f.is_collection, status_for(f.error));
    return std::move(ms).finish();
}

http::Response multistatus_response(std::shared_ptr<ResponseSource> source)
{
    // Built whole until it outgrows the limit; from there each element is only measured.
    std::string document;
    append_document_start(document);
    std::uint64_t length = document.size();
    bool whole = true;
    const std::size_t count = source->count();
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t before = document.size();
        source->append_response(document, i);
        length += document.size() - before;
        if (document.size() > k_whole_document_limit) {
            whole = false;
            document.clear();
        }
    }
    http::Response r = multistatus_status();
    if (whole) {
        document.append(k_document_end);
        r.body = std::move(document);
    } else {
        length += k_document_end.size();
        r.body = http::Body::streamed(std::make_shared<MultistatusStream>(std::move(source)), length);
    }
    return r;
}

} // namespace orbik::webdav
