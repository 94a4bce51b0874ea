#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace orbik::http {

namespace asio = boost::asio;

// Why a request body could not be read. |description| is the transport's own wording,
// suitable for the "Failed to buffer the request body: " texts.
class BodyError : public std::runtime_error {
public:
    enum class Kind {
        too_large, // more bytes than the caller's limit
        broken,    // the connection ended or the framing was malformed
    };
    BodyError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// A request body as it arrives from the client. One reader belongs to one request and is
// used from that request's coroutine only.
class BodyReader {
public:
    virtual ~BodyReader() = default;
    // Reads up to |buf|.size() bytes into |buf|; returns 0 once the body has ended.
    // Throws BodyError when the body cannot be read.
    virtual asio::awaitable<std::size_t> read_some(std::span<char> buf) = 0;
    // The length the client announced, when it did.
    virtual std::optional<std::uint64_t> announced_length() const { return std::nullopt; }
    // The whole body, when all of it has already arrived and none of it has been read, so that
    // a handler can answer without waiting; nullopt otherwise. Valid until the next read.
    virtual std::optional<std::string_view> whole_if_arrived() const { return std::nullopt; }
};

// A body of no bytes, for requests that carry none and for tests.
class EmptyBodyReader final : public BodyReader {
public:
    asio::awaitable<std::size_t> read_some(std::span<char>) override { co_return 0; }
    std::optional<std::uint64_t> announced_length() const override { return 0; }
    std::optional<std::string_view> whole_if_arrived() const override { return std::string_view(); }
};

// One shared empty body, handed out without an allocation: the reader keeps no state.
std::shared_ptr<BodyReader> no_body();

// Fills |buf| from |body| until it is full or the body ends; returns the bytes read. A result
// short of |buf|.size() means the body was read whole. A body that cannot be read leaves its
// BodyError in |failure| and gives 0, for callers that answer it rather than unwind.
asio::awaitable<std::size_t> read_until_full(BodyReader& body, std::span<char> buf, std::optional<BodyError>& failure);
// The same, throwing the BodyError instead, for a caller that has nothing to undo and lets the
// request's one answer to an unreadable body go out.
asio::awaitable<std::size_t> read_until_full(BodyReader& body, std::span<char> buf);

// Room for the first piece of |body|: all of it, and one byte more to see its end, when it is
// announced shorter than |piece|; else |piece|.
std::size_t first_piece_room(const BodyReader& body, std::size_t piece) noexcept;

// A body held in memory, for tests and in-process callers.
class StringBodyReader final : public BodyReader {
public:
    explicit StringBodyReader(std::string data) : data_(std::move(data)) {}
    asio::awaitable<std::size_t> read_some(std::span<char> buf) override;
    std::optional<std::uint64_t> announced_length() const override { return data_.size(); }
    std::optional<std::string_view> whole_if_arrived() const override
    {
        if (pos_ != 0) return std::nullopt;
        return std::string_view(data_);
    }

private:
    std::string data_;
    std::size_t pos_ = 0;
};

// Reads the whole body, refusing more than |limit| bytes with BodyError::Kind::too_large
// and the description "length limit exceeded".
asio::awaitable<std::string> read_whole_body(BodyReader& body, std::size_t limit);

// A response body produced piece by piece, of a length fixed before the first byte is sent.
class BodyStream {
public:
    virtual ~BodyStream() = default;
    // Reads the next bytes into |buf|; returns 0 at the end. Throws on a read failure.
    virtual asio::awaitable<std::size_t> read_some(std::span<char> buf) = 0;
    // Sends up to |max| of the next bytes straight from the file that holds them to the
    // non-blocking socket |socket|, sparing the copies through this process. Returns the bytes
    // sent, 0 when the socket had no room; nullopt when the next bytes are not in a file and
    // read_some is to be used. Throws on a failure.
    virtual asio::awaitable<std::optional<std::size_t>> send_to(int socket, std::size_t max);
};

// A response body: owned bytes, bytes borrowed from storage that lives as long as the
// process (the embedded assets), or a stream of known length.
class Body {
public:
    Body() = default;
    Body(std::string bytes) : content_(std::move(bytes)) {}
    Body(const char* text) : content_(std::string(text)) {}

    // |file|, when not -1, is a descriptor of an in-memory file holding |bytes| from its start,
    // which the sender may hand to the socket instead of copying them.
    static Body borrowed(std::span<const char> bytes, int file = -1)
    {
        Body b;
        b.content_ = Borrowed{bytes, file};
        return b;
    }
    static Body streamed(std::shared_ptr<BodyStream> stream, std::uint64_t length)
    {
        Body b;
        b.content_ = Stream{std::move(stream), length};
        return b;
    }

    std::uint64_t size() const;
    bool is_stream() const { return std::holds_alternative<Stream>(content_); }
    // The bytes of an owned or borrowed body; empty for a stream.
    std::string_view bytes() const;
    BodyStream* stream() const;
    // The in-memory file of a borrowed body, or -1.
    int borrowed_file() const;

private:
    struct Stream {
        std::shared_ptr<BodyStream> source;
        std::uint64_t length;
    };
    struct Borrowed {
        std::span<const char> bytes;
        int file;
    };
    std::variant<std::string, Borrowed, Stream> content_;
};

} // namespace orbik::http
