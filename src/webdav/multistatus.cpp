#include "webdav/multistatus.hpp"

#include "webdav/addressing.hpp"
#include "webdav/properties.hpp"
#include "webdav/xml_writer.hpp"

namespace orbik::webdav {

Multistatus::Multistatus(std::size_t size_hint)
{
    out_.reserve(size_hint + 256);
    out_.append(k_xml_declaration);
    out_.append("<D:multistatus");
    out_.append(k_property_namespaces);
    out_.append(">\n");
}

void Multistatus::begin_response(std::string_view relative, bool is_collection)
{
    out_.append("<D:response><D:href>");
    append_href(out_, relative, is_collection);
    out_.append("</D:href>");
}

void Multistatus::end_response() { out_.append("</D:response>\n"); }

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
    out_.append("</D:multistatus>\n");
    http::Response r;
    r.status = 207;
    r.headers.add("content-type", std::string(k_xml_content_type));
    r.body = std::move(out_);
    return r;
}

} // namespace orbik::webdav
