#pragma once

#include "http/body.hpp"
#include "storage/storage.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace orbik::webdav {

// One part of a response body: literal bytes (multipart framing) or a range of the file.
struct BodyPiece {
    std::string literal;
    std::uint64_t offset = 0;
    std::uint64_t length = 0; // of the file range; 0 for a literal piece
};

// The body made of |pieces|. A preloaded file gives owned bytes; otherwise the body is
// streamed from the open file with its length fixed now, and a read that fails or comes up
// short throws, so the transport closes the connection instead of sending a short body.
http::Body make_file_body(storage::OpenedFile& file, std::vector<BodyPiece> pieces);

} // namespace orbik::webdav
