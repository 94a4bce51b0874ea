#pragma once

// The three operations behind FileApi. Each takes a path already checked by
// parse_path_parameter and answers completely; none throws for a failure that has a status.

#include "http/body.hpp"
#include "http/message.hpp"
#include "storage/storage.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace orbik::files_api {

namespace asio = boost::asio;

// The size limit of the editor element's own saves; larger bodies are refused with 413.
inline constexpr std::uint64_t k_max_save_bytes = 7 * 1024 * 1024;

// Files larger than this are streamed from the open file instead of being read whole, and
// bodies larger than this are written to storage piece by piece.
inline constexpr std::size_t k_stream_threshold = 256 * 1024;

// The members of the directory |path| as a JSON array of {name, path, is_dir, size}:
// directories first, then files, each group by name in byte order.
asio::awaitable<http::Response> serve_listing(storage::Storage& storage, std::string path);

// The bytes of the file |path| with the media type of its extension.
asio::awaitable<http::Response> serve_file(storage::Storage& storage, std::string path);

// Replaces or creates the file |path| with the request body, creating missing parent
// directories: 201 when created, 204 when replaced. The old content stays whole until the
// new one is complete.
asio::awaitable<http::Response> save_file(storage::Storage& storage, std::string path, http::BodyReader& body);

} // namespace orbik::files_api
