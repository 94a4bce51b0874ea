#pragma once

#include "voice/speech_recognizer.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace orbik::voice {

// A recogniser with a rule simple enough to write expectations for: a block with any
// non-zero sample is one spoken word, and an all-zero block after speech is the pause that
// ends an utterance. Its texts count the words: partial "w1 w2", final "said 2".
class FakeRecognizer final : public SpeechRecognizer {
public:
    void begin_utterance() override
    {
        calls.push_back("begin");
        words_ = 0;
    }
    bool feed(std::span<const std::int16_t> samples) override
    {
        calls.push_back("feed");
        fed.insert(fed.end(), samples.begin(), samples.end());
        const bool silent = std::all_of(samples.begin(), samples.end(), [](std::int16_t s) { return s == 0; });
        if (!silent) ++words_;
        return silent && words_ > 0;
    }
    std::string partial() override
    {
        std::string text;
        for (int i = 1; i <= words_; ++i) text += (i > 1 ? " w" : "w") + std::to_string(i);
        return text;
    }
    std::string end_utterance() override
    {
        calls.push_back("end");
        return words_ > 0 ? "said " + std::to_string(words_) : "";
    }

    std::vector<std::string> calls;
    std::vector<std::int16_t> fed;

private:
    int words_ = 0;
};

} // namespace orbik::voice
