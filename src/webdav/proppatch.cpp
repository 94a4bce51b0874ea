#include "webdav/errors.hpp"
#include "webdav/methods.hpp"
#include "webdav/multistatus.hpp"
#include "webdav/properties.hpp"
#include "webdav/request_body.hpp"

#include <string>

namespace orbik::webdav {

namespace {

// Every property of a PROPPATCH fails with this: live ones are protected and no dead
// property is ever stored (RFC 4918 9.2: all or none, and here it is none).
constexpr unsigned k_refused = 403;

} // namespace

asio::awaitable<http::Response> serve_proppatch(DavRequest& request)
{
    std::string body = co_await read_xml_body(request.http);
    if (body.empty()) co_return plain_status(400);
    auto parsed = co_await parse_xml_body(body, request.pool);
    if (!parsed.document()) co_return plain_status(parsed.refusal());
    const xmlNode* root = parsed.document()->root();
    if (!is_dav_element(root, "propertyupdate")) co_return plain_status(400);

    std::string props;
    for_each_child_element(root, [&](const xmlNode* action) {
        if (!is_dav_element(action, "set") && !is_dav_element(action, "remove")) return;
        for_each_child_element(find_dav_child(action, "prop"), [&](const xmlNode* p) {
            append_empty_property(props, namespace_uri(p), local_name(p));
        });
    });
    if (props.empty()) co_return plain_status(400);

    std::string relative = request.path.relative();
    auto info = co_await request.storage.stat(relative);
    if (!info) co_return storage_error_response(info.error());

    Multistatus ms(props.size() + 256);
    ms.begin_response(relative, info->is_collection);
    std::string& out = ms.out();
    append_propstat_start(out);
    out.append(props);
    append_propstat_end(out, k_refused);
    ms.end_response();
    co_return std::move(ms).finish();
}

} // namespace orbik::webdav
