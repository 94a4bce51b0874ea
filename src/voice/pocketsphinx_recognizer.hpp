#pragma once

#include "voice/speech_recognizer.hpp"

#include <filesystem>

struct ps_decoder_s;
struct cmd_ln_s;

namespace orbik::voice {

// The recogniser over one pocketsphinx decoder with the US English model in |model_dir|
// (its "en-us" acoustic model, "en-us.lm.bin" and "cmudict-en-us.dict"). Construction loads the
// model, which takes a noticeable fraction of a second; it throws std::runtime_error when the
// model cannot be loaded. Pocketsphinx of this generation cannot share a loaded model between
// decoders, so every instance holds its own copy; callers keep instances for reuse.
class PocketsphinxRecognizer final : public SpeechRecognizer {
public:
    explicit PocketsphinxRecognizer(const std::filesystem::path& model_dir);
    ~PocketsphinxRecognizer() override;
    PocketsphinxRecognizer(const PocketsphinxRecognizer&) = delete;
    PocketsphinxRecognizer& operator=(const PocketsphinxRecognizer&) = delete;

    void begin_utterance() override;
    bool feed(std::span<const std::int16_t> samples) override;
    std::string partial() override;
    std::string end_utterance() override;

private:
    cmd_ln_s* config_ = nullptr;
    ps_decoder_s* decoder_ = nullptr;
    bool in_utterance_ = false;
    bool heard_speech_ = false;
};

} // namespace orbik::voice
