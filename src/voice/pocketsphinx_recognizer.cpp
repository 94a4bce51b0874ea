#include "voice/pocketsphinx_recognizer.hpp"

#include <err.h>
#include <pocketsphinx.h>

#include <mutex>
#include <stdexcept>

namespace orbik::voice {

namespace {

// The decoder logs to standard error by default, and the server prints nothing per request.
void silence_library_log()
{
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

// Silence, in 10 ms frames, after which voice-activity detection takes speech to have ended.
// The library's default of 50 makes a final transcription come well over half a second after
// the speaker paused.
constexpr const char* k_pause_frames = "25";

std::string hypothesis(ps_decoder_t* decoder)
{
    const char* text = ps_get_hyp(decoder, nullptr);
    return text ? std::string(text) : std::string();
}

} // namespace

PocketsphinxRecognizer::PocketsphinxRecognizer(const std::filesystem::path& model_dir)
{
    silence_library_log();
    const std::string hmm = (model_dir / "en-us").string();
    const std::string lm = (model_dir / "en-us.lm.bin").string();
    const std::string dict = (model_dir / "cmudict-en-us.dict").string();
    config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(),
                          "-vad_postspeech", k_pause_frames, static_cast<const char*>(nullptr));
    if (!config_) throw std::runtime_error("cannot configure the speech decoder");
    decoder_ = ps_init(config_);
    if (!decoder_) {
        cmd_ln_free_r(config_);
        throw std::runtime_error("cannot load the speech model from " + model_dir.string());
    }
}

PocketsphinxRecognizer::~PocketsphinxRecognizer()
{
    if (in_utterance_) ps_end_utt(decoder_);
    ps_free(decoder_);
    cmd_ln_free_r(config_);
}

void PocketsphinxRecognizer::begin_utterance()
{
    if (in_utterance_) ps_end_utt(decoder_);
    ps_start_utt(decoder_);
    in_utterance_ = true;
    heard_speech_ = false;
}

bool PocketsphinxRecognizer::feed(std::span<const std::int16_t> samples)
{
    if (!in_utterance_ || samples.empty()) return false;
    ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, FALSE);
    const bool in_speech = ps_get_in_speech(decoder_) != 0;
    if (in_speech) heard_speech_ = true;
    return heard_speech_ && !in_speech;
}

std::string PocketsphinxRecognizer::partial() { return in_utterance_ ? hypothesis(decoder_) : std::string(); }

std::string PocketsphinxRecognizer::end_utterance()
{
    if (!in_utterance_) return {};
    ps_end_utt(decoder_);
    in_utterance_ = false;
    return hypothesis(decoder_);
}

} // namespace orbik::voice
