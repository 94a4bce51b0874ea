/*
 * Answers GET and HEAD along one path, without telling them apart. The resource is opened first,
 * and the info from that open feeds the validators, the range arithmetic and the body. Collections
 * and stray trailing slashes are settled before the preconditions, and those before the ranges, so
 * a 304 or 412 wins over a 206 or 416. The chosen ranges become a list of BodyPiece, which
 * make_file_body turns into the body.
 */
#include "http/http_dates.hpp"
#include "media_types/content_type.hpp"
#include "webdav/conditionals.hpp"
#include "webdav/errors.hpp"
#include "webdav/file_body.hpp"
#include "webdav/methods.hpp"
#include "webdav/ranges.hpp"

#include <string>
#include <vector>

namespace orbik::webdav {

using http::http_date;

namespace {

constexpr std::string_view k_boundary = "BOUNDARY";

void add_validators(http::Response& r, const storage::ResourceInfo& info)
{
    r.headers.add("etag", quoted_entity_tag(info));
    r.headers.add("last-modified", http_date(info.modified.seconds));
}

// Each range gives two pieces, its framing and its file bytes, and one closing delimiter follows:
// three ranges make seven pieces. The framing pieces have length 0, which marks them as literal.
std::vector<BodyPiece> multipart_pieces(const std::vector<ByteRange>& ranges, std::uint64_t size, std::string_view type)
{
    std::vector<BodyPiece> pieces;
    pieces.reserve(ranges.size() * 2 + 1);
    for (const auto& range : ranges) {
        std::string head = "\r\n--";
        head.append(k_boundary);
        head.append("\r\nContent-Range: ");
        head.append(content_range(range, size));
        head.append("\r\nContent-Type: ");
        head.append(type);
        head.append("\r\n\r\n");
        pieces.push_back({std::move(head), 0, 0});
        pieces.push_back({{}, range.first, range.length()});
    }
    pieces.push_back({"\r\n--" + std::string(k_boundary) + "--\r\n", 0, 0});
    return pieces;
}

} // namespace

asio::awaitable<http::Response> serve_get_head(DavRequest& request)
{
    auto opened = co_await request.storage.open_read(request.path.relative(), k_stream_threshold);
    if (!opened) co_return storage_error_response(opened.error());
    storage::OpenedFile& file = *opened;
    const storage::ResourceInfo& info = file.info;

    if (info.is_collection) {
        if (!request.path.trailing_slash) {
            http::Response r = plain_status(302);
            r.headers.add("location", href_for(request.path.relative(), true));
            co_return r;
        }
        co_return closing_status(405); // no listing is generated
    }
    // A trailing slash names a collection, so a file asked for that way is answered as missing
    // although it was opened.
    if (request.path.trailing_slash) co_return storage_error_response(storage::StorageError::not_found);

    switch (evaluate_preconditions(request.http.headers, &info, true)) {
    case Precondition::failed: co_return plain_status(412);
    case Precondition::not_modified: {
        http::Response r = plain_status(304);
        // The validators let the client match the 304 to the copy it holds.
        add_validators(r, info);
        co_return r;
    }
    case Precondition::proceed: break;
    }

    // back() needs a non-empty segment list; a request for the root has already returned above as
    // a collection.
    std::string_view type = media_types::content_type_for(request.path.segments.back());
    // Without a Range header, or when If-Range does not hold, this default value stands and has to
    // mean the whole file.
    RangeRequest ranges;
    if (auto range = request.http.headers.get("range"); range && if_range_holds(request.http.headers, info))
        ranges = parse_range(*range, info.size);

    if (ranges.kind == RangeRequest::Kind::unsatisfiable) co_return range_not_satisfiable(info.size);
    http::Response r;
    std::vector<BodyPiece> pieces;
    if (ranges.kind == RangeRequest::Kind::whole) {
        r.status = 200;
        r.headers.add("content-type", http::HeaderText::lasting(type));
        // For an empty file the length is 0, so the piece counts as an empty literal and the body
        // has no bytes.
        pieces.push_back({{}, 0, info.size});
    } else if (ranges.ranges.size() == 1) {
        r.status = 206;
        r.headers.add("content-type", http::HeaderText::lasting(type));
        r.headers.add("content-range", content_range(ranges.ranges.front(), info.size));
        pieces.push_back({{}, ranges.ranges.front().first, ranges.ranges.front().length()});
    } else {
        r.status = 206;
        r.headers.add("content-type", "multipart/byteranges; boundary=" + std::string(k_boundary));
        pieces = multipart_pieces(ranges.ranges, info.size, type);
    }
    add_validators(r, info);
    r.headers.add("accept-ranges", "bytes");
    // This may move the content out of file, so file.content must not be read afterwards.
    r.body = make_file_body(file, std::move(pieces));
    co_return r;
}

} // namespace orbik::webdav
