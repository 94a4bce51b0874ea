#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace orbik::voice {

// One speech decoder, used by one session at a time. Every call may take noticeable CPU time
// and is made off the network threads. A recogniser is reused by later sessions, so
// begin_utterance must leave no trace of an utterance before it.
class SpeechRecognizer {
public:
    static constexpr unsigned k_sample_rate = 16000; // mono, signed 16-bit samples

    virtual ~SpeechRecognizer() = default;

    // Starts a new utterance, dropping any unfinished one.
    virtual void begin_utterance() = 0;
    // Decodes |samples| as the continuation of the utterance. True when voice-activity
    // detection has heard speech and then a pause: the caller ends the utterance now.
    virtual bool feed(std::span<const std::int16_t> samples) = 0;
    // The best hypothesis of the utterance so far; empty when nothing was recognised.
    virtual std::string partial() = 0;
    // Finishes the utterance and returns its final text, possibly empty. Until the next
    // begin_utterance, feed and partial are not called.
    virtual std::string end_utterance() = 0;
};

} // namespace orbik::voice
