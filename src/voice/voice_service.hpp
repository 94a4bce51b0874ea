#pragma once

#include "runtime/blocking_pool.hpp"
#include "voice/speech_recognizer.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orbik::voice {

// Makes a recogniser, loading its model; throws when it cannot.
using RecognizerFactory = std::function<std::unique_ptr<SpeechRecognizer>()>;

struct VoiceSettings {
    std::size_t max_sessions = 0;    // 0: the CPUs this process may run on
    std::uint16_t listener_port = 0; // what the same-origin check expects in Host and Origin
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);
};

// What every dictation session shares: the session limit, the recognisers kept for reuse
// and the lane of the blocking pool that recognition runs on. Built at start-up, it loads no
// model until the first session asks for a recogniser. Thread-safe.
class VoiceService {
public:
    // A session's place among the max_sessions; gives it back when destroyed.
    class Admission {
    public:
        explicit Admission(std::atomic<std::size_t>& open) : open_(&open) {}
        Admission(Admission&& other) noexcept : open_(std::exchange(other.open_, nullptr)) {}
        Admission& operator=(Admission&&) = delete;
        ~Admission()
        {
            if (open_) open_->fetch_sub(1, std::memory_order_relaxed);
        }

    private:
        std::atomic<std::size_t>* open_;
    };

    // A recogniser lent to one session; back in the service's keeping when destroyed.
    class Lease {
    public:
        Lease(VoiceService& service, std::unique_ptr<SpeechRecognizer> recognizer)
            : service_(&service), recognizer_(std::move(recognizer))
        {}
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease()
        {
            if (recognizer_) service_->give_back(std::move(recognizer_));
        }
        SpeechRecognizer& operator*() const { return *recognizer_; }

    private:
        VoiceService* service_;
        std::unique_ptr<SpeechRecognizer> recognizer_;
    };

    VoiceService(runtime::BlockingPool& pool, RecognizerFactory make_recognizer, VoiceSettings settings);

    // A place for one more session, or nullopt when max_sessions are open. Never blocks.
    std::optional<Admission> admit();
    // A kept recogniser, or a new one when none is free (the first loads the model). Blocks
    // for the loading: call it on the blocking pool. Throws what the factory throws.
    Lease lease_recognizer();

    runtime::BlockingPool& pool() const { return pool_; }
    runtime::BlockingPool::Lane& lane() const { return lane_; }
    std::uint16_t listener_port() const { return settings_.listener_port; }
    std::chrono::milliseconds idle_timeout() const { return settings_.idle_timeout; }

private:
    std::unique_ptr<SpeechRecognizer> take_kept(); // nullptr when none is kept
    void give_back(std::unique_ptr<SpeechRecognizer> recognizer);

    runtime::BlockingPool& pool_;
    RecognizerFactory make_recognizer_;
    VoiceSettings settings_;
    // Recognition of every session goes through this lane, at most one thread per session.
    mutable runtime::BlockingPool::Lane lane_;
    std::atomic<std::size_t> open_{0};
    std::mutex kept_mutex_;
    std::vector<std::unique_ptr<SpeechRecognizer>> kept_; // guarded by kept_mutex_
    // Loading one model at a time keeps a burst of first sessions from loading many at once
    // when the ones before them are about to be given back.
    std::mutex load_mutex_;
};

} // namespace orbik::voice
