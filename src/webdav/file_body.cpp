#include "webdav/file_body.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace orbik::webdav {

namespace asio = boost::asio;

namespace {

// Each pool round trip costs far more than copying, so the file is read in blocks larger than
// the transport's chunks and handed out from memory.
constexpr std::size_t k_read_block = 512 * 1024;

class FileBodyStream final : public http::BodyStream {
public:
    FileBodyStream(std::shared_ptr<storage::FileReader> reader, std::vector<BodyPiece> pieces)
        : reader_(std::move(reader)), pieces_(std::move(pieces))
    {
    }

    asio::awaitable<std::size_t> read_some(std::span<char> buf) override
    {
        while (index_ < pieces_.size() && !buf.empty()) {
            const BodyPiece& piece = pieces_[index_];
            if (piece.length == 0) {
                std::size_t n = std::min(buf.size(), piece.literal.size() - done_);
                std::memcpy(buf.data(), piece.literal.data() + done_, n);
                advance(n, piece.literal.size());
                if (n > 0) co_return n;
                continue;
            }
            std::uint64_t offset = piece.offset + done_;
            std::uint64_t left = piece.length - done_;
            if (offset < block_offset_ || offset >= block_offset_ + block_size_) {
                co_await fill_block(offset, static_cast<std::size_t>(std::min<std::uint64_t>(k_read_block, left)));
            }
            std::size_t available = static_cast<std::size_t>(block_offset_ + block_size_ - offset);
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({buf.size(), available, left}));
            std::memcpy(buf.data(), block_.get() + (offset - block_offset_), n);
            advance(n, piece.length);
            co_return n;
        }
        co_return 0;
    }

private:
    asio::awaitable<void> fill_block(std::uint64_t offset, std::size_t want)
    {
        if (!block_) block_ = std::make_unique_for_overwrite<char[]>(k_read_block);
        block_offset_ = offset;
        block_size_ = 0;
        while (block_size_ < want) {
            auto n = co_await reader_->read_at(offset + block_size_,
                                               std::span<char>(block_.get() + block_size_, want - block_size_));
            if (!n) throw std::runtime_error("file read failed");
            if (*n == 0) throw std::runtime_error("file shorter than announced");
            block_size_ += *n;
        }
    }

    void advance(std::uint64_t n, std::uint64_t piece_size)
    {
        done_ += n;
        if (done_ >= piece_size) {
            ++index_;
            done_ = 0;
        }
    }

    std::shared_ptr<storage::FileReader> reader_;
    std::vector<BodyPiece> pieces_;
    std::size_t index_ = 0;
    std::uint64_t done_ = 0;
    std::unique_ptr<char[]> block_;
    std::uint64_t block_offset_ = 0;
    std::size_t block_size_ = 0;
};

} // namespace

http::Body make_file_body(storage::OpenedFile& file, std::vector<BodyPiece> pieces)
{
    std::uint64_t total = 0;
    for (const auto& p : pieces) total += p.length == 0 ? p.literal.size() : p.length;
    if (file.content) {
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
