#include "http/whole_writes.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orbik::http {
namespace {

namespace asio = boost::asio;

// A socket stand-in that takes at most |room| bytes a call and records what each call offered.
class RoomLimitedStream {
public:
    using executor_type = asio::io_context::executor_type;
    RoomLimitedStream(asio::io_context& io, std::size_t room) : io_(io), room_(room) {}
    executor_type get_executor() { return io_.get_executor(); }

    template <typename Buffers, typename Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler)
    {
        offers.push_back(asio::buffer_size(buffers));
        std::size_t left = std::min(offers.back(), room_);
        const std::size_t taken = left;
        for (auto it = asio::buffer_sequence_begin(buffers); left > 0; ++it) {
            const std::size_t n = std::min(left, it->size());
            received.append(static_cast<const char*>(it->data()), n);
            left -= n;
        }
        asio::post(io_, [h = std::move(handler), taken]() mutable { h(boost::system::error_code{}, taken); });
    }

    std::vector<std::size_t> offers;
    std::string received;

private:
    asio::io_context& io_;
    std::size_t room_;
};

// Each call must offer all that is left (up to the 16 buffers a call takes), never just 64 KiB,
// and a kernel that takes less must still get every byte once, in order.
TEST(WholeWrites, EveryCallOffersAllThatIsLeft)
{
    constexpr std::size_t k_piece = 10 * 1024;
    std::vector<std::string> pieces;
    for (char c = 'a'; c < 'a' + 20; ++c) pieces.emplace_back(k_piece, c);
    std::vector<asio::const_buffer> buffers;
    std::string expected;
    for (const auto& p : pieces) {
        buffers.push_back(asio::buffer(p));
        expected += p;
    }
    struct Case {
        std::size_t room;
        std::vector<std::size_t> offers;
    };
    const Case cases[] = {
        {SIZE_MAX, {16 * k_piece, 4 * k_piece}},
        {150 * 1024, {16 * k_piece, 5 * k_piece}},
    };
    for (const auto& c : cases) {
        asio::io_context io;
        RoomLimitedStream stream(io, c.room);
        boost::system::error_code result = asio::error::would_block;
        std::size_t written = 0;
        asio::async_write(stream, buffers, WholeWrites{}, [&](boost::system::error_code ec, std::size_t n) {
            result = ec;
            written = n;
        });
        io.run();
        EXPECT_FALSE(result) << "room " << c.room;
        EXPECT_EQ(written, expected.size()) << "room " << c.room;
        EXPECT_EQ(stream.received, expected) << "room " << c.room;
        EXPECT_EQ(stream.offers, c.offers) << "room " << c.room;
    }
}

} // namespace
} // namespace orbik::http
