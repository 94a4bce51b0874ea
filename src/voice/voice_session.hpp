#pragma once

#include "voice/speech_recognizer.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orbik::voice {

// How the endpoint closes the WebSocket after a step.
enum class CloseKind {
    normal,           // the client stopped, or stayed silent too long
    policy_violation, // the client broke the protocol
    try_again_later,  // no room for the session, or no recogniser
};

// What the endpoint does after one input: send |messages| in order, then close when set, or
// when |finish_pending| call VoiceSession::finish_pending_utterance and carry out its step.
struct SessionStep {
    std::vector<std::string> messages;
    std::optional<CloseKind> close;
    bool finish_pending = false;
};

// The protocol of one dictation session, without any I/O: the endpoint feeds it the client's
// messages and carries out the steps it returns. It drives |recognizer|, so every call may
// take recognition time and is made off the network threads, one at a time. Once a step has
// closed the session, later inputs return empty steps.
class VoiceSession {
public:
    // The largest message a client may send, text or audio.
    static constexpr std::size_t k_max_message_bytes = 64 * 1024;
    // A changed partial hypothesis goes out at most once per this much audio (0.5 s).
    static constexpr std::size_t k_partial_interval_samples = SpeechRecognizer::k_sample_rate / 2;
    // An utterance without a pause is finished after this much audio (30 s), which bounds
    // the decoder's memory for a session.
    static constexpr std::size_t k_max_utterance_samples = 30 * SpeechRecognizer::k_sample_rate;
    // Finishing an utterance takes time in proportion to its length; from this much audio
    // (4 s) on, the client is told "processing" first, and "recording" again after the text.
    static constexpr std::size_t k_processing_notice_samples = 4 * SpeechRecognizer::k_sample_rate;

    static constexpr std::string_view k_enhance_unavailable =
        "Enhanced styles are not available; transcribing as spoken";

    explicit VoiceSession(SpeechRecognizer& recognizer) : recognizer_(recognizer) {}
    ~VoiceSession();
    VoiceSession(const VoiceSession&) = delete;
    VoiceSession& operator=(const VoiceSession&) = delete;

    SessionStep on_text(std::string_view text);
    SessionStep on_audio(std::span<const std::byte> bytes);
    // A message over k_max_message_bytes, which the endpoint stopped reading.
    SessionStep on_oversized_message();
    SessionStep on_idle_timeout();
    // Finishes the utterance a step left pending: its final text, then "recording" again.
    SessionStep finish_pending_utterance();

    // The answer to a client for whom no session could be opened.
    static SessionStep refused(std::string_view reason);

private:
    enum class State { awaiting_start, recording, closed };

    SessionStep start(const std::string& mode);
    SessionStep stop();
    SessionStep fail(std::string_view reason, CloseKind kind = CloseKind::policy_violation);
    // Ends the utterance and appends its final text to |step| when it has any.
    void finish_utterance(SessionStep& step);

    SpeechRecognizer& recognizer_;
    State state_ = State::awaiting_start;
    std::vector<std::int16_t> samples_; // the audio of one message, reused
    std::size_t utterance_samples_ = 0;
    std::size_t samples_since_partial_ = 0;
    std::string last_partial_;
    bool finish_pending_ = false;
};

} // namespace orbik::voice
