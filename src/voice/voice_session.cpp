#include "voice/voice_session.hpp"

#include "voice/voice_messages.hpp"

#include <algorithm>

namespace orbik::voice {

namespace {

bool has_visible_text(std::string_view text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; });
}

} // namespace

VoiceSession::~VoiceSession()
{
    // The recogniser goes back to the pool; an utterance the client never stopped is dropped.
    if (state_ == State::recording) recognizer_.end_utterance();
}

SessionStep VoiceSession::refused(std::string_view reason)
{
    SessionStep step;
    step.messages.push_back(error_message(reason, false));
    step.close = CloseKind::try_again_later;
    return step;
}

SessionStep VoiceSession::on_text(std::string_view text)
{
    if (state_ == State::closed) return {};
    const ClientMessage message = parse_client_message(text);
    switch (message.type) {
    case ClientMessage::Type::start:
        if (state_ != State::awaiting_start) return fail("Session already started");
        return start(message.mode);
    case ClientMessage::Type::config:
        // Styles only shape enhanced output, which this server does not make.
        return {};
    case ClientMessage::Type::stop: return stop();
    case ClientMessage::Type::invalid_start: return fail("Invalid start message");
    case ClientMessage::Type::malformed: break;
    }
    return fail("Invalid message");
}

SessionStep VoiceSession::start(const std::string& mode)
{
    SessionStep step;
    if (mode == "enhance") step.messages.push_back(error_message(k_enhance_unavailable, true));
    else if (mode != "transcribe") return fail("Unknown mode");
    recognizer_.begin_utterance();
    state_ = State::recording;
    return step;
}

SessionStep VoiceSession::stop()
{
    SessionStep step;
    if (state_ == State::recording) finish_utterance(step);
    state_ = State::closed;
    step.close = CloseKind::normal;
    return step;
}

SessionStep VoiceSession::on_audio(std::span<const std::byte> bytes)
{
    if (state_ == State::closed) return {};
    if (state_ != State::recording) return fail("Audio before start");
    if (bytes.size() % 2 != 0) return fail("Audio message of odd length");
    if (bytes.size() > k_max_message_bytes) return on_oversized_message();

    samples_.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < samples_.size(); ++i) {
        // Samples arrive low byte first: bytes 34 12 (hex) give 0x1234, and FF FF gives 0xFFFF,
        // which becomes -1.
        const auto low = static_cast<unsigned>(bytes[2 * i]);
        const auto high = static_cast<unsigned>(bytes[2 * i + 1]);
        samples_[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    }
    SessionStep step;
    const bool paused = recognizer_.feed(samples_);
    utterance_samples_ += samples_.size();
    samples_since_partial_ += samples_.size();
    // The limit is tested after the whole message is fed, so an utterance can pass it by less than
    // one message, 32768 samples.
    if (paused || utterance_samples_ >= k_max_utterance_samples) {
        if (utterance_samples_ >= k_processing_notice_samples) {
            step.messages.push_back(status_message("processing", "Transcribing..."));
            // The utterance stays open and its counters keep their values until
            // finish_pending_utterance runs.
            step.finish_pending = finish_pending_ = true;
            return step;
        }
        finish_utterance(step);
        recognizer_.begin_utterance();
        return step;
    }
    if (samples_since_partial_ >= k_partial_interval_samples) {
        // Reset even when nothing is sent, so an unchanged partial is not asked for again until
        // another full interval has passed.
        samples_since_partial_ = 0;
        std::string partial = recognizer_.partial();
        if (partial != last_partial_ && has_visible_text(partial)) {
            step.messages.push_back(transcription_message(partial, false));
            last_partial_ = std::move(partial);
        }
    }
    return step;
}

SessionStep VoiceSession::finish_pending_utterance()
{
    SessionStep step;
    // fail() leaves finish_pending_ set, so the state is tested too; otherwise an utterance
    // already ended would be ended again.
    if (state_ != State::recording || !finish_pending_) return step;
    finish_pending_ = false;
    finish_utterance(step);
    step.messages.push_back(status_message("recording", "Recording..."));
    recognizer_.begin_utterance();
    return step;
}

SessionStep VoiceSession::on_oversized_message()
{
    if (state_ == State::closed) return {};
    return fail("Message too large");
}

SessionStep VoiceSession::on_idle_timeout()
{
    if (state_ == State::closed) return {};
    return fail("Session idle for too long", CloseKind::normal);
}

SessionStep VoiceSession::fail(std::string_view reason, CloseKind kind)
{
    if (state_ == State::recording) recognizer_.end_utterance();
    state_ = State::closed;
    SessionStep step;
    step.messages.push_back(error_message(reason, false));
    step.close = kind;
    return step;
}

void VoiceSession::finish_utterance(SessionStep& step)
{
    // stop() may arrive while a finish is pending; clearing the flag here keeps the same utterance
    // from being finished twice.
    finish_pending_ = false;
    std::string text = recognizer_.end_utterance();
    if (has_visible_text(text)) step.messages.push_back(transcription_message(text, true));
    utterance_samples_ = 0;
    samples_since_partial_ = 0;
    last_partial_.clear();
}

} // namespace orbik::voice
