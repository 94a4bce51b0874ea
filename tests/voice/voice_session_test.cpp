/*
 * Drives VoiceSession without a network and compares what it answers with expected lines of text.
 * A script of words goes through run, which splits it and hands each word to take_step; feed turns
 * the word into a session call, and describe turns the resulting step into a short line.
 * FakeRecognizer counts non-silent blocks as words, so the expected texts follow from the script
 * alone. Further tests look at the recogniser's record of calls and samples, and at the JSON of
 * the messages.
 */
#include "voice/voice_session.hpp"

#include "fake_recognizer.hpp"
#include "voice/voice_messages.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <sstream>

namespace orbik::voice {
namespace {

namespace json = boost::json;

constexpr std::size_t k_block_bytes = 8192; // the client's block: 4096 samples

// Fills the buffer with one repeated sample, low byte first: 1000 is 0x03E8 and becomes E8 03. An
// odd size leaves the last byte zero, so 8191 bytes hold 4095 samples and one stray byte.
std::vector<std::byte> block(std::int16_t sample, std::size_t bytes = k_block_bytes)
{
    std::vector<std::byte> data(bytes);
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        // The cast to uint16_t keeps sign bits out of the shift: -2 becomes 0xFFFE and is stored
        // as FE FF.
        data[i] = static_cast<std::byte>(static_cast<std::uint16_t>(sample) & 0xFF);
        data[i + 1] = static_cast<std::byte>(static_cast<std::uint16_t>(sample) >> 8);
    }
    return data;
}

// One input of the client, named by a word: start, enhance, config, stop, speech, silence,
// odd, big, idle; "text:" followed by the exact text of a message.
SessionStep feed(VoiceSession& session, std::string_view input)
{
    if (input == "start") return session.on_text(R"({"type":"start","context":"# Notes","mode":"transcribe"})");
    if (input == "enhance") return session.on_text(R"({"type":"start","context":"","mode":"enhance"})");
    if (input == "config") return session.on_text(R"({"type":"config","style":"prose"})");
    if (input == "stop") return session.on_text(R"({"type":"stop"})");
    if (input == "speech") return session.on_audio(block(1000));
    if (input == "silence") return session.on_audio(block(0));
    if (input == "odd") return session.on_audio(block(1000, 8191));
    // The excess is a whole sample, since one byte over an even limit would also be an odd length.
    if (input == "big") return session.on_audio(block(1000, VoiceSession::k_max_message_bytes + 2));
    // This path carries no payload: the session is merely told that a message was too large.
    if (input == "oversized") return session.on_oversized_message();
    if (input == "idle") return session.on_idle_timeout();
    // The rest goes to the session untouched, so malformed JSON can be tried. It must hold no
    // spaces, because run splits its script at whitespace.
    if (input.starts_with("text:")) return session.on_text(input.substr(5));
    // A mistyped word fails the test here; the empty step returned would otherwise read as "-",
    // like a valid input without an answer.
    ADD_FAILURE() << "unknown input " << input;
    return {};
}

// A step as a line: its messages ("partial:", "final:", "notice:" for a recoverable error,
// "error:"), then the close; "-" for a step that does nothing.
std::string describe(const SessionStep& step)
{
    std::vector<std::string> parts;
    for (const auto& text : step.messages) {
        // Parsing throws on malformed JSON, and at() on a missing field, so a badly formed message
        // fails the test instead of being described.
        const json::object message = json::parse(text).as_object();
        const std::string_view type = message.at("type").as_string();
        if (type == "transcription")
            parts.push_back(std::string(message.at("is_final").as_bool() ? "final:" : "partial:") +
                            std::string(message.at("text").as_string()));
        else if (type == "status") parts.push_back("status:" + std::string(message.at("state").as_string()));
        else if (type == "error")
            parts.push_back(std::string(message.at("recoverable").as_bool() ? "notice:" : "error:") +
                            std::string(message.at("message").as_string()));
        else parts.push_back("unexpected:" + text);
    }
    if (step.close) {
        // The names are picked by the enumerator's numeric value, so their order must match that
        // of the close kinds, and a new kind needs a name here.
        constexpr std::string_view names[] = {"close:normal", "close:policy", "close:later"};
        parts.push_back(std::string(names[static_cast<int>(*step.close)]));
    }
    if (parts.empty()) return "-";
    std::string line;
    for (const auto& part : parts) line += (line.empty() ? "" : ", ") + part;
    return line;
}

// A step, and when it leaves the utterance to finish, " > " and the finishing step, as the
// endpoint carries them out.
std::string take_step(VoiceSession& session, std::string_view input)
{
    const SessionStep step = feed(session, input);
    // The step is described before the pending utterance is finished, which keeps the order a
    // client sees: "status:processing" first, the final text after " > ".
    std::string line = describe(step);
    if (step.finish_pending) line += " > " + describe(session.finish_pending_utterance());
    return line;
}

// Runs the words of |script| through a new session; the steps' lines joined by " | ". A word
// followed by "*N" is given N times.
std::string run(std::string_view script, FakeRecognizer& recognizer)
{
    // The session is destroyed when run returns, while the caller's recogniser lives on, so the
    // caller can check what the session's end did to it.
    VoiceSession session(recognizer);
    std::istringstream words{std::string(script)};
    std::string result;
    for (std::string word; words >> word;) {
        int times = 1;
        // For "speech*16" the star is at position 6: 16 becomes the count and the word is cut back
        // to "speech".
        if (const auto star = word.find('*'); star != std::string::npos) {
            times = std::stoi(word.substr(star + 1));
            word.resize(star);
        }
        for (int i = 0; i < times; ++i) result += (result.empty() ? "" : " | ") + take_step(session, word);
    }
    return result;
}

TEST(VoiceSession, MessageOrder)
{
    // The steps column has one entry for each input given, after "*N" is expanded, with "-" for an
    // input that gets no answer.
    struct Case {
        std::string_view script;
        std::string_view steps;
    };
    const Case cases[] = {
        // A pause ends the utterance with its final text while the recording runs.
        {"start speech speech silence stop", "- | - | partial:w1 w2 | final:said 2 | close:normal"},
        // Stop finishes the utterance and sends its text before the close.
        {"start speech stop", "- | - | final:said 1, close:normal"},
        {"start speech silence speech stop", "- | - | final:said 1 | - | final:said 1, close:normal"},
        // Partials at most once per half second of audio (two blocks).
        {"start speech speech speech speech speech stop",
         "- | - | partial:w1 w2 | - | partial:w1 w2 w3 w4 | - | final:said 5, close:normal"},
        {"enhance speech stop",
         "notice:Enhanced styles are not available; transcribing as spoken | - | "
         "final:said 1, close:normal"},
        // Configuration is taken at any time and changes nothing here.
        {"config start config speech config stop", "- | - | - | - | - | final:said 1, close:normal"},
        {"start silence silence stop", "- | - | - | close:normal"},
        // A long utterance takes noticeable time to finish: the client hears of it first.
        {"start speech*16 silence stop",
         "- | - | partial:w1 w2 | - | partial:w1 w2 w3 w4 | - | partial:w1 w2 w3 w4 w5 w6 | - | "
         "partial:w1 w2 w3 w4 w5 w6 w7 w8 | - | partial:w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 | - | "
         "partial:w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 | - | "
         "partial:w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 | - | "
         "partial:w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 w15 w16 | "
         "status:processing > final:said 16, status:recording | close:normal"},
        {"stop", "close:normal"},
        {"start stop", "- | close:normal"},
        // Nothing answers after the close.
        {"start speech stop speech stop start", "- | - | final:said 1, close:normal | - | - | -"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // A new recogniser for each case, as it keeps its record of calls and samples for its
        // whole life.
        FakeRecognizer recognizer;
        EXPECT_EQ(run(c.script, recognizer), c.steps);
    }
}

TEST(VoiceSession, BadInputEndsTheSessionWithAnError)
{
    struct Case {
        std::string_view script; // the last word is the bad input
        std::string_view last_step;
    };
    const Case cases[] = {
        {"speech", "error:Audio before start, close:policy"},
        {"config silence", "error:Audio before start, close:policy"},
        {"start odd", "error:Audio message of odd length, close:policy"},
        {"start big", "error:Message too large, close:policy"},
        {"start oversized", "error:Message too large, close:policy"},
        {"oversized", "error:Message too large, close:policy"},
        {"start start", "error:Session already started, close:policy"},
        {"start speech enhance", "error:Session already started, close:policy"},
        {"start text:stop", "error:Invalid message, close:policy"},
        {"text:{\"type\":\"dance\"}", "error:Invalid message, close:policy"},
        {"text:{\"type\":7}", "error:Invalid message, close:policy"},
        {"text:[\"start\"]", "error:Invalid message, close:policy"},
        {"text:{\"type\":\"start\"", "error:Invalid message, close:policy"},
        {"text:{\"type\":\"start\",\"mode\":\"transcribe\"}", "error:Invalid start message, close:policy"},
        {"text:{\"type\":\"start\",\"context\":\"\",\"mode\":1}", "error:Invalid start message, close:policy"},
        {"text:{\"type\":\"start\",\"context\":\"\",\"mode\":\"sing\"}", "error:Unknown mode, close:policy"},
        {"idle", "error:Session idle for too long, close:normal"},
        {"start speech idle", "error:Session idle for too long, close:normal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        FakeRecognizer recognizer;
        // Two more inputs follow the bad one to show that a closed session answers neither audio
        // nor stop, hence the two "-" at the end of the expected text.
        const std::string steps = run(std::string(c.script) + " speech stop", recognizer);
        const std::string expected = std::string(c.last_step) + " | - | -";
        // Without this check a shorter result would make the unsigned subtraction below wrap
        // round.
        ASSERT_GE(steps.size(), expected.size());
        // Only the end is compared, so the steps before the bad input are left open: "start odd"
        // gives "- | error:Audio message of odd length, close:policy | - | -" and the leading "- |
        // " is cut off.
        EXPECT_EQ(steps.substr(steps.size() - expected.size()), expected) << steps;
        // An unfinished utterance is ended, so that the recogniser serves the next session clean.
        const auto begins = std::count(recognizer.calls.begin(), recognizer.calls.end(), "begin");
        const auto ends = std::count(recognizer.calls.begin(), recognizer.calls.end(), "end");
        // The counts also agree when no utterance was begun, as for audio before start: both are
        // zero.
        EXPECT_EQ(begins, ends);
    }
}

TEST(VoiceSession, SamplesAreLittleEndian)
{
    FakeRecognizer recognizer;
    VoiceSession session(recognizer);
    feed(session, "start");
    // The pairs read low byte first as 0x8001, 0x7FFF, 0xFFFF and 0x0000. In the wrong order the
    // first would be 0x0180, or 384, instead of -32767.
    const std::byte bytes[] = {std::byte{0x01}, std::byte{0x80}, std::byte{0xFF}, std::byte{0x7F},
                               std::byte{0xFF}, std::byte{0xFF}, std::byte{0x00}, std::byte{0x00}};
    EXPECT_EQ(describe(session.on_audio(bytes)), "-");
    EXPECT_EQ(recognizer.fed, (std::vector<std::int16_t>{-32767, 32767, -1, 0}));
}

TEST(VoiceSession, AnUtteranceWithoutPauseIsFinishedAfterThirtySeconds)
{
    FakeRecognizer recognizer;
    VoiceSession session(recognizer);
    feed(session, "start");
    constexpr std::size_t k_samples_per_block = k_block_bytes / 2;
    // Rounds up to whole blocks, so that the last block is the one that reaches the limit. A limit
    // of 10000 samples, for example, would take (10000 + 4095) / 4096 = 3 blocks.
    const std::size_t blocks = (VoiceSession::k_max_utterance_samples + k_samples_per_block - 1) / k_samples_per_block;
    std::string last;
    // take_step also finishes a pending utterance, which must happen before the session gets more
    // input. Only the last step's line is kept.
    for (std::size_t i = 0; i < blocks; ++i) last = take_step(session, "speech");
    EXPECT_EQ(last, "status:processing > final:said " + std::to_string(blocks) + ", status:recording");
    // The next utterance starts at once.
    EXPECT_EQ(describe(feed(session, "speech")), "-");
    // The count is back at 1, which shows that a new utterance was begun after the long one.
    EXPECT_EQ(describe(feed(session, "stop")), "final:said 1, close:normal");
}

TEST(VoiceSession, DroppingARunningSessionEndsItsUtterance)
{
    FakeRecognizer recognizer;
    {
        // The inner scope destroys the session without a stop, so the closing "end" in the record
        // can only come from its destruction.
        VoiceSession session(recognizer);
        feed(session, "start");
        feed(session, "speech");
    }
    EXPECT_EQ(recognizer.calls, (std::vector<std::string>{"begin", "feed", "end"}));
}

TEST(VoiceMessages, TextIsEscapedAsJson)
{
    // The space after \x01 is needed: c, a and f are hex digits and would otherwise be read as
    // part of the escape. The text mixes a quote, a backslash, a newline, a control character and
    // a two-byte UTF-8 letter.
    const std::string text = "say \"hi\"\\\n\x01 caf\xC3\xA9";
    // Parsing the message back leaves the form of the escapes open. The comparisons below are
    // exact, so they also fix field order and spacing.
    const json::object message = json::parse(transcription_message(text, true)).as_object();
    EXPECT_EQ(message.at("text").as_string(), text);
    EXPECT_EQ(transcription_message("go", false), R"({"type":"transcription","text":"go","is_final":false})");
    EXPECT_EQ(error_message("Voice service is busy", false),
              R"({"type":"error","message":"Voice service is busy","recoverable":false})");
}

} // namespace
} // namespace orbik::voice
