/*
 * Turns a list of BodyPiece into a response body: one owned string when the file's content is
 * already in memory, otherwise a stream that walks the pieces in order. The stream's cursor is
 * index_ for the piece and done_ for the bytes of it already delivered. Both read_some and send_to
 * move it through advance, so a caller can alternate between them.
 */
#include "webdav/file_body.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace orbik::webdav {

namespace asio = boost::asio;

namespace {

class FileBodyStream final : public http::BodyStream {
public:
    FileBodyStream(std::shared_ptr<storage::FileReader> reader, std::vector<BodyPiece> pieces)
        : reader_(std::move(reader)), pieces_(std::move(pieces))
    {}

    asio::awaitable<std::size_t> read_some(std::span<char> buf) override
    {
        while (index_ < pieces_.size() && !buf.empty()) {
            const BodyPiece& piece = pieces_[index_];
            if (piece.length == 0) {
                std::size_t n = std::min(buf.size(), piece.literal.size() - done_);
                std::memcpy(buf.data(), piece.literal.data() + done_, n);
                // An empty literal, which is also how the whole of an empty file arrives, gives n
                // == 0. The cursor still steps past it, and the loop goes on because returning 0
                // would signal the end of the body.
                advance(n, piece.literal.size());
                if (n > 0) co_return n;
                continue;
            }
            // Straight into the caller's buffer: cached reads cost one copy, and a body held
            // open by many slow clients keeps no buffer of its own.
            std::uint64_t left = piece.length - done_;
            // With a piece at offset 100, length 50 and done_ at 20, at most 30 bytes are read,
            // from file position 120.
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left));
            auto n = co_await reader_->read_at(piece.offset + done_, buf.first(want));
            if (!n) throw std::runtime_error("file read failed");
            if (*n == 0) throw std::runtime_error("file shorter than announced");
            advance(*n, piece.length);
            co_return *n;
        }
        co_return 0;
    }

    asio::awaitable<std::optional<std::size_t>> send_to(int socket, std::size_t max) override
    {
        // Empty means that no file range is next; the cursor has not moved, so read_some can
        // deliver the literal.
        if (index_ >= pieces_.size() || pieces_[index_].length == 0) co_return std::nullopt;
        const BodyPiece& piece = pieces_[index_];
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(max, piece.length - done_));
        auto n = co_await reader_->send_to(socket, piece.offset + done_, want);
        if (!n) throw std::runtime_error("file send failed");
        advance(*n, piece.length);
        co_return *n;
    }

private:
    void advance(std::uint64_t n, std::uint64_t piece_size)
    {
        done_ += n;
        if (done_ >= piece_size) {
            ++index_;
            done_ = 0;
        }
    }

    // Shared, so the open file outlives the OpenedFile given to make_file_body.
    std::shared_ptr<storage::FileReader> reader_;
    std::vector<BodyPiece> pieces_;
    std::size_t index_ = 0;
    std::uint64_t done_ = 0;
};

} // namespace

http::Body make_file_body(storage::OpenedFile& file, std::vector<BodyPiece> pieces)
{
    std::uint64_t total = 0;
    for (const auto& p : pieces) total += p.length == 0 ? p.literal.size() : p.length;
    if (file.content) {
        // A single piece as long as the content is taken as the whole file, so the string is moved
        // out instead of copied.
        if (pieces.size() == 1 && pieces.front().length == file.content->size()) return std::move(*file.content);
        std::string out;
        out.reserve(static_cast<std::size_t>(total));
        for (const auto& p : pieces) {
            if (p.length == 0) out.append(p.literal);
            else out.append(*file.content, static_cast<std::size_t>(p.offset), static_cast<std::size_t>(p.length));
        }
        return out;
    }
    return http::Body::streamed(std::make_shared<FileBodyStream>(file.reader, std::move(pieces)), total);
}

} // namespace orbik::webdav
