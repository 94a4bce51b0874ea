/*
 * Checks how VoiceService limits sessions through admit() and lends recognisers through leases.
 * The fixture gives it a factory that counts successful loads and can be told to throw, so a test
 * can tell a new load from a reused recogniser.
 */
#include "voice/voice_service.hpp"

#include "fake_recognizer.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orbik::voice {
namespace {

struct ServiceFixture : ::testing::Test {
    runtime::BlockingPool pool{4};
    int made = 0;
    bool fail_loading = false;
    VoiceService service{pool,
                         [this]() -> std::unique_ptr<SpeechRecognizer> {
                             if (fail_loading) throw std::runtime_error("no model");
                             ++made;
                             return std::make_unique<FakeRecognizer>();
                         },
                         VoiceSettings{.max_sessions = 2}};
};

TEST_F(ServiceFixture, AdmitsUpToTheLimitAndTakesBackOnRelease)
{
    auto first = service.admit();
    auto second = service.admit();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(service.admit());
    // Both places are taken, so the third request was refused. Dropping first leaves one taken,
    // and the next request gets in although second is still held.
    first.reset();
    EXPECT_TRUE(service.admit());
}

TEST_F(ServiceFixture, LoadsNothingUntilAskedAndReusesRecognisers)
{
    EXPECT_EQ(made, 0);
    SpeechRecognizer* lent = nullptr;
    {
        VoiceService::Lease lease = service.lease_recognizer();
        lent = &*lease;
    }
    {
        VoiceService::Lease again = service.lease_recognizer();
        EXPECT_EQ(&*again, lent);
        // The first recogniser is still lent out here, so another has to be loaded, which brings
        // made to 2.
        VoiceService::Lease concurrent = service.lease_recognizer();
        EXPECT_NE(&*concurrent, lent);
    }
    EXPECT_EQ(made, 2);
}

TEST_F(ServiceFixture, AFailedLoadIsTriedAgainByTheNextSession)
{
    fail_loading = true;
    EXPECT_THROW(service.lease_recognizer(), std::runtime_error);
    fail_loading = false;
    EXPECT_NO_THROW(service.lease_recognizer());
    // The factory throws before it counts, so only the second attempt shows.
    EXPECT_EQ(made, 1);
}

} // namespace
} // namespace orbik::voice
