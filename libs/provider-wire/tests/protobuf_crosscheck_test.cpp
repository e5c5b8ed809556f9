// The hand-written codec against libprotobuf: what our writer writes, libprotobuf reads as the
// intended message; what libprotobuf writes, our readers read.
#include <gtest/gtest.h>

#include "doubao_messages.pb.h"
#include "velsor/provider-wire/doubao.hpp"

namespace velsor::provider_wire::doubao_wire {
namespace {

std::string as_string(const Bytes& b) {
  return std::string(b.begin(), b.end());
}
// Callers also pass temporaries. Those strings live until the end of the full expression, so the
// view may be used only within it.
ByteView as_view(const std::string& s) {
  return view(s);
}

// Used for both audio directions of start_session and for task_request, which must all announce
// 16-bit mono at 16 kHz.
void expect_default_format(const velsor::test::AudioFormat& f) {
  EXPECT_EQ(f.format(), "pcm");
  EXPECT_EQ(f.sample_rate(), 16000u);
  EXPECT_EQ(f.bits(), 16u);
  EXPECT_EQ(f.channels(), 1u);
}

TEST(ProtobufCrossCheck, LibprotobufReadsWhatWeWrite) {
  velsor::test::StartSession start;
  ASSERT_TRUE(start.ParseFromString(as_string(start_session(
      "sid-1", "zh", "en", DoubaoSessionVoice{"S_x", "seed-icl-2.0", true}, "macos"))));
  EXPECT_EQ(start.meta().resource_id(), "volc.service_type.10053");
  EXPECT_EQ(start.meta().session_id(), "sid-1");
  // sequence() returns 0 for an absent field too, so only has_sequence shows that the writer put
  // the zero on the wire.
  EXPECT_TRUE(start.meta().has_sequence());
  EXPECT_EQ(start.meta().sequence(), 0);
  EXPECT_EQ(start.event(), 100u);
  EXPECT_EQ(start.user().name(), "velsor");
  EXPECT_EQ(start.user().platform(), "macos");
  expect_default_format(start.source_audio());
  expect_default_format(start.target_audio());
  EXPECT_FALSE(start.source_audio().has_data());
  EXPECT_EQ(start.request().mode(), "s2s");
  EXPECT_EQ(start.request().source_language(), "zh");
  EXPECT_EQ(start.request().target_language(), "en");
  EXPECT_EQ(start.request().speaker(), "S_x");
  EXPECT_EQ(start.request().cloned(), 1u);
  EXPECT_EQ(start.request().model(), "seed-icl-2.0");
  // A field written under a number the schema lacks would not fail the parse; it would land here.
  EXPECT_TRUE(start.unknown_fields().empty());
  // Our writer emits fields in number order, as libprotobuf does: the bytes are identical.
  EXPECT_EQ(start.SerializeAsString(),
            as_string(start_session(
                "sid-1", "zh", "en", DoubaoSessionVoice{"S_x", "seed-icl-2.0", true}, "macos")));

  // 100 ms of audio: 16000 samples/s × 2 bytes / 10 = 3200 bytes. That length takes a two-byte
  // varint, 0x80 0x19, so a multi-byte length prefix is covered too.
  std::string pcm(3200, '\0');
  // Since 7 is odd, i * 7 cut to a byte takes all 256 values in every 256 bytes, zero and those
  // above 0x7F included.
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<char>(i * 7);
  velsor::test::TaskRequest task;
  ASSERT_TRUE(task.ParseFromString(as_string(task_request(as_view(pcm)))));
  EXPECT_EQ(task.event(), 200u);
  expect_default_format(task.audio());
  EXPECT_EQ(task.audio().data(), pcm);
  EXPECT_EQ(task.SerializeAsString(), as_string(task_request(as_view(pcm))));

  velsor::test::FinishSession finish;
  ASSERT_TRUE(finish.ParseFromString(as_string(finish_session())));
  EXPECT_EQ(finish.event(), 102u);
}

TEST(ProtobufCrossCheck, WeReadWhatLibprotobufWrites) {
  velsor::test::ServerEvent subtitle_event;
  subtitle_event.set_event(654);
  subtitle_event.set_text("译文");
  const std::string sub = subtitle_event.SerializeAsString();
  EXPECT_EQ(event_code(as_view(sub)), 654u);
  auto s = subtitle(as_view(sub));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->text, "译文");
  EXPECT_TRUE(s->translated);
  EXPECT_EQ(s->kind, CaptionKind::snapshot);

  velsor::test::ServerEvent tts;
  tts.set_event(352);
  tts.set_tts_audio(std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(tts_audio(as_view(tts.SerializeAsString())), (Bytes{1, 2, 3, 4}));

  velsor::test::ServerEvent failed;
  failed.set_event(153);
  failed.mutable_meta()->set_status_code(401);
  failed.mutable_meta()->set_message("invalid key abc");
  // The second argument is the secret to mask: abc in the peer's message becomes the marker, and
  // status 401 goes into the parentheses.
  EXPECT_EQ(session_failed_message(as_view(failed.SerializeAsString()), "abc"),
            "doubao session failed (401): invalid key <redacted>");

  velsor::test::ServerEvent usage_event;
  usage_event.set_event(154);
  auto* record = usage_event.mutable_meta()->mutable_usage();
  // These values are exact in binary, so 120.5f widens to exactly 120.5 and EXPECT_EQ needs no
  // tolerance. The unknown name must be skipped without losing the others.
  const std::pair<const char*, float> entries[] = {{"input_tokens", 120.5f},
                                                   {"output_tokens", 30.0f},
                                                   {"input_audio_tokens", 100.0f},
                                                   {"output_audio_tokens", 25.0f},
                                                   {"unknown_counter", 3.0f}};
  for (const auto& [name, value] : entries) {
    auto* e = record->add_entries();
    e->set_name(name);
    e->set_value(value);
  }
  auto u = usage(as_view(usage_event.SerializeAsString()));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->input_tokens, 120.5);
  EXPECT_EQ(u->output_tokens, 30.0);
  EXPECT_EQ(u->input_audio_tokens, 100.0);
  EXPECT_EQ(u->output_audio_tokens, 25.0);
  EXPECT_FALSE(u->total_tokens);
  // With no total_tokens, the total is input plus output, 120.5 + 30 = 150.5; the audio counts are
  // not added on top.
  EXPECT_EQ(u->total(), 150.5);

  auto fields = parse_fields(as_view(usage_event.SerializeAsString()));
  ASSERT_TRUE(fields);
  // Only the top level is counted: event and meta. The five entries sit inside meta.
  EXPECT_EQ(fields->size(), 2u);
}

}  // namespace
}  // namespace velsor::provider_wire::doubao_wire
