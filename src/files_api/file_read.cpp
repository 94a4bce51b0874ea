#include "files_api/errors.hpp"
#include "files_api/operations.hpp"
#include "media_types/content_type.hpp"
#include "webdav/file_body.hpp"

#include <string_view>
#include <vector>

namespace orbik::files_api {

asio::awaitable<http::Response> serve_file(storage::Storage& storage, std::string path)
{
    const std::string name = path.substr(path.rfind('/') + 1);
    auto opened = co_await storage.open_read(std::move(path), k_stream_threshold);
    if (!opened) co_return storage_error_response(opened.error());
    storage::OpenedFile& file = *opened;
    if (file.info.is_collection) co_return is_a_directory_response();

    http::Response r;
    r.headers.add("content-type", http::HeaderText::lasting(media_types::content_type_for(name)));
    std::vector<webdav::BodyPiece> whole{{{}, 0, file.info.size}};
    r.body = webdav::make_file_body(file, std::move(whole));
    co_return r;
}

} // namespace orbik::files_api
