/*
 * Checks read_whole_body at sizes around 4096 bytes and around its limit. Each size is read twice,
 * once through StringBodyReader and once through a reader that hands out small pieces, so the
 * result may depend neither on a known length nor on how the bytes are split. Up to the limit the
 * data must come back unchanged; one byte more must raise BodyError.
 */
#include "http/body.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <string>

namespace orbik::http {
namespace {

// A body that arrives in small pieces and does not announce its length, as a chunked one.
class PiecewiseBodyReader final : public BodyReader {
public:
    explicit PiecewiseBodyReader(std::string data) : data_(std::move(data)) {}
    asio::awaitable<std::size_t> read_some(std::span<char> buf) override
    {
        // Returns 0 once the data is used up, which marks the end of the body. The cap of 1000
        // means that a body of 10,000 bytes takes at least ten reads.
        std::size_t n = std::min({buf.size(), data_.size() - pos_, std::size_t{1000}});
        std::copy_n(data_.data() + pos_, n, buf.data());
        pos_ += n;
        co_return n;
    }

private:
    std::string data_;
    std::size_t pos_ = 0;
};

std::string read_all(BodyReader& body, std::size_t limit)
{
    asio::io_context io;
    auto result = asio::co_spawn(io, read_whole_body(body, limit), asio::use_future);
    io.run();
    // Rethrows whatever the coroutine threw, which is how BodyError reaches the test.
    return result.get();
}

TEST(ReadWholeBody, ReadsEveryByteUpToTheLimitAndRefusesOneMore)
{
    constexpr std::size_t k_limit = 10'000;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{4097},
                             k_limit, k_limit + 1}) {
        std::string data(size, '\0');
        // The 26-letter cycle does not divide 1000, so pieces that were swapped or repeated would
        // change the text.
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
        StringBodyReader announced(data);
        PiecewiseBodyReader unannounced(data);
        for (BodyReader* body : {static_cast<BodyReader*>(&announced), static_cast<BodyReader*>(&unannounced)}) {
            SCOPED_TRACE(size);
            if (size > k_limit) {
                try {
                    read_all(*body, k_limit);
                    ADD_FAILURE() << "a body over the limit was accepted";
                } catch (const BodyError& e) {
                    EXPECT_EQ(e.kind(), BodyError::Kind::too_large);
                }
            } else {
                EXPECT_EQ(read_all(*body, k_limit), data);
            }
        }
    }
}

} // namespace
} // namespace orbik::http
