/*
 * Pins the exact JSON a Qwen session sends and what is read from the usage in a server frame. The
 * voice links the first two tests: session_update_message asks for server_vad with a built-in
 * voice and leaves it out for another. Usage is read all or nothing, so one bad counter makes
 * parse_usage_json return no usage.
 */
#include "velsor/provider-wire/qwen.hpp"

#include <gtest/gtest.h>

namespace velsor::provider_wire {
namespace {

TEST(QwenMessages, BuiltinVoices) {
  for (auto v : {"Tina", "Cindy", "Ethan", "Serena", "Harvey", "Raymond"}) {
    EXPECT_TRUE(qwen::is_builtin_voice(v)) << v;
  }
  // The match is exact: case and a trailing space count. The clone message sends default as its
  // voice, yet that is not a built-in name.
  for (auto v : {"tina", "Tina ", "", "default", "qwen-tts-vc-xyz"}) {
    EXPECT_FALSE(qwen::is_builtin_voice(v)) << v;
  }
}

// Key order and spacing are part of the expectation: keys come out alphabetically at each level,
// with no white space.
TEST(QwenMessages, ExactTexts) {
  EXPECT_EQ(
      qwen::session_update_message("en", "Ethan"),
      R"({"session":{"audio":{"input":{"turn_detection":{"type":"server_vad"}},"output":{"voice":"Ethan"}},"output_modalities":["text","audio"],"translation":{"language":"en"}},"type":"session.update"})");
  // Same builder, but this voice is not a built-in name, so the audio.input part with its
  // turn_detection is gone.
  EXPECT_EQ(
      qwen::session_update_message("ja", "vc-clone-1"),
      R"({"session":{"audio":{"output":{"voice":"vc-clone-1"}},"output_modalities":["text","audio"],"translation":{"language":"ja"}},"type":"session.update"})");
  // Only the modality list drops audio; a voice is still sent.
  EXPECT_EQ(
      qwen::text_session_update_message("zh"),
      R"({"session":{"audio":{"input":{"turn_detection":{"type":"server_vad"}},"output":{"voice":"Tina"}},"output_modalities":["text"],"translation":{"language":"zh"}},"type":"session.update"})");
  EXPECT_EQ(
      qwen::clone_session_update_message("en"),
      R"({"session":{"audio":{"output":{"voice":"default"}},"enable_voice_clone":true,"output_modalities":["text","audio"],"translation":{"language":"en"},"voice_clone_options":{"frequency":"always"}},"type":"session.update"})");
  EXPECT_EQ(qwen::finish_message(), R"({"type":"session.finish"})");
  EXPECT_EQ(qwen::append_audio_json({}), R"({"audio":"","type":"input_audio_buffer.append"})");
  // Three bytes make four base64 characters: 00 FF 10 gives AP8Q, and the single byte left, 20,
  // gives IA and two padding signs.
  const std::uint8_t pcm[] = {0x00, 0xFF, 0x10, 0x20};
  EXPECT_EQ(qwen::append_audio_json(pcm),
            R"({"audio":"AP8QIA==","type":"input_audio_buffer.append"})");
  // Text that needs escaping stays valid JSON.
  EXPECT_EQ(
      qwen::session_update_message("e\"n", "x"),
      R"({"session":{"audio":{"output":{"voice":"x"}},"output_modalities":["text","audio"],"translation":{"language":"e\"n"}},"type":"session.update"})");
}

TEST(QwenUsage, ResponseDone) {
  auto u = parse_usage_json(R"({"response":{"id":"r1","usage":{"total_tokens":12}}})");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->total_tokens, 12.0);
  EXPECT_EQ(u->response_id, "r1");
  EXPECT_TRUE(u->cumulative);

  // A detail counter alone is enough for a usage, with no total_tokens in the frame.
  auto detail = parse_usage_json(
      R"({"type":"response.done","response":{"id":"r2","usage":{"input_tokens_details":{"audio_tokens":4}}}})");
  ASSERT_TRUE(detail);
  TokenUsage expected;
  expected.input_audio_tokens = 4;
  expected.response_id = "r2";
  expected.cumulative = true;
  EXPECT_EQ(*detail, expected);

  // The space after the last closing brace is allowed; other trailing text is refused below.
  auto full = parse_usage_json(
      R"({"response":{"id":"r3","usage":{"total_tokens":40,"input_tokens":25.5,"output_tokens":14.5,)"
      R"("input_tokens_details":{"audio_tokens":20,"text_tokens":5,"image_tokens":0.5},)"
      R"("output_tokens_details":{"audio_tokens":10,"text_tokens":4.5,"image_tokens":0}}}} )");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->input_image_tokens, 0.5);
  EXPECT_EQ(full->output_text_tokens, 4.5);

  // The id must be a non-empty string and counters finite, non-negative numbers; 1e400 is beyond a
  // double's range. input_tokens alone gives no total, so it is refused, and a bad detail spoils
  // even a frame with a valid total_tokens.
  const char* refused[] = {
      R"({"response":{"usage":{"total_tokens":12}}})",
      R"({"response":{"id":"","usage":{"total_tokens":12}}})",
      R"({"response":{"id":7,"usage":{"total_tokens":12}}})",
      R"({"response":{"id":"r1","usage":{"total_tokens":-1}}})",
      R"({"response":{"id":"r1","usage":{"total_tokens":1e400}}})",
      R"({"response":{"id":"r1","usage":{"total_tokens":"12"}}})",
      R"({"response":{"id":"r1","usage":{"total_tokens":null}}})",
      R"({"response":{"id":"r1","usage":{"input_tokens":7}}})",
      R"({"response":{"id":"r1","usage":{"total_tokens":1,"output_tokens_details":{"image_tokens":-2}}}})",
      R"({"response":{"id":"r1","usage":{"total_tokens":1,"input_tokens_details":[]}}})",
      R"({"response":{"id":"r1","usage":[]}})",
      R"({"response":{"id":"r1","usage":{"total_tokens":1}}} x)",
      "",
      "[]",
  };
  for (const char* frame : refused) EXPECT_FALSE(parse_usage_json(frame)) << frame;

  // Takes the usage object itself, not the whole frame, and gives one counter; a negative one
  // reads as absent.
  EXPECT_EQ(
      json_usage_detail(
          R"({"input_tokens_details":{"text_tokens":3}})", "input_tokens_details", "text_tokens"),
      3.0);
  EXPECT_FALSE(json_usage_detail(
      R"({"input_tokens_details":{"text_tokens":-3}})", "input_tokens_details", "text_tokens"));
  EXPECT_FALSE(json_usage_detail(R"({})", "input_tokens_details", "text_tokens"));
}

}  // namespace
}  // namespace velsor::provider_wire
