#include "voice/voice_service.hpp"

#include "runtime/processors.hpp"

namespace orbik::voice {

namespace {

VoiceSettings with_defaults(VoiceSettings settings)
{
    if (settings.max_sessions == 0) settings.max_sessions = runtime::available_processors();
    return settings;
}

} // namespace

VoiceService::VoiceService(runtime::BlockingPool& pool, RecognizerFactory make_recognizer, VoiceSettings settings)
    : pool_(pool), make_recognizer_(std::move(make_recognizer)), settings_(with_defaults(settings)),
      lane_(settings_.max_sessions)
{}

std::optional<VoiceService::Admission> VoiceService::admit()
{
    std::size_t open = open_.load(std::memory_order_relaxed);
    do {
        // A failed exchange reloads open, so the limit is checked afresh: with a limit of 2 and
        // one open, two callers may both read 1; one stores 2, the other then sees 2 and gets
        // nullopt.
        if (open >= settings_.max_sessions) return std::nullopt;
    } while (!open_.compare_exchange_weak(open, open + 1, std::memory_order_relaxed));
    return Admission(open_);
}

std::unique_ptr<SpeechRecognizer> VoiceService::take_kept()
{
    std::lock_guard lock(kept_mutex_);
    if (kept_.empty()) return nullptr;
    auto recognizer = std::move(kept_.back());
    kept_.pop_back();
    return recognizer;
}

VoiceService::Lease VoiceService::lease_recognizer()
{
    if (auto kept = take_kept()) return Lease(*this, std::move(kept));
    // kept_mutex_ is not held during a load, so give_back need not wait for it.
    std::lock_guard load(load_mutex_);
    // Another session may have given one back while this one waited for the loader.
    if (auto kept = take_kept()) return Lease(*this, std::move(kept));
    return Lease(*this, make_recognizer_());
}

void VoiceService::give_back(std::unique_ptr<SpeechRecognizer> recognizer)
{
    std::lock_guard lock(kept_mutex_);
    kept_.push_back(std::move(recognizer));
}

} // namespace orbik::voice
