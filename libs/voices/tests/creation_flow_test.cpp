// Whole attempts against the enrollment peer with the settings on disk: the receipt is written
// before the upload, a finished attempt stores its voice, and an attempt cut off during its upload
// is never sent twice after a restart.
#include <gtest/gtest.h>

#include <fstream>

#include "velsor/app/settings_store.hpp"
#include "velsor/app/voice_data.hpp"
#include "velsor/audio/reference.hpp"
#include "velsor/core/text.hpp"
#include "velsor/peers/pki.hpp"
#include "velsor/voices/creation_form.hpp"
#include "velsor/voices/library.hpp"
#include "voices_fixture.hpp"

namespace velsor::voices::testing {
namespace {

using namespace std::chrono_literals;
using P = VoiceEnrollmentPeer;
using S = DoubaoVoiceState;
constexpr auto kResultBound = 20s;

class CreationFlow : public PeerTest {
 protected:
  // The voice part goes into the program's settings file, as the program saves it.
  SettingsSave saver() {
    return [this](const VoiceData& data) -> Result<void> {
      app::Settings whole;
      app::set_voice_data(whole, data);
      if (!store_.save(whole)) return std::unexpected(std::string("save failed"));
      return {};
    };
  }
  VoiceData restart() const { return app::voice_data(app::SettingsStore(dir_.path()).load()); }

  static providers::ProviderCredentials keys() {
    providers::ProviderCredentials k;
    k.dashscope = std::string(kKey);
    k.doubao = std::string(kKey);
    return k;
  }

  peers::TempDir dir_;
  app::SettingsStore store_{dir_.path()};
  VoiceData settings_;
};

std::shared_ptr<const std::vector<std::uint8_t>> recorded_take() {
  std::vector<std::int16_t> samples(24000 * 4);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>((i % 48) * 300 - 7000);
  auto take = audio::reference::encode_reference_wav(24000, samples);
  EXPECT_TRUE(take.has_value());
  return std::make_shared<const std::vector<std::uint8_t>>(take->bytes);
}

std::shared_ptr<const std::vector<std::uint8_t>> chosen_file(const std::filesystem::path& dir) {
  const auto path = dir / "reference.wav";
  {
    auto take = recorded_take();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(take->data()),
              static_cast<std::streamsize>(take->size()));
  }
  auto loaded = audio::reference::load_reference_audio(path);
  EXPECT_TRUE(loaded.has_value());
  return std::make_shared<const std::vector<std::uint8_t>>(loaded->bytes);
}

TEST_F(CreationFlow, QwenVoiceFromAFileAndFromARecording) {
  const std::vector<std::pair<std::string, std::shared_ptr<const std::vector<std::uint8_t>>>>
      references = {{"FromFile", chosen_file(dir_.path())}, {"FromTake", recorded_take()}};
  std::size_t uploads = 0;
  for (const auto& [name, reference] : references) {
    CreationForm form;
    form.display_name = name;
    form.voice_name = name;
    auto prepared = prepare_creation(settings_, keys(), form, reference, saver());
    ASSERT_TRUE(prepared) << name;
    peer_.script(P::kQwenPath, {P::held(P::qwen_created("qwen-" + name))});
    auto job = start_creation_thread(prepared->input, connection());
    ASSERT_TRUE(job);
    ASSERT_TRUE(peer_.wait_for_requests(P::kQwenPath, ++uploads));

    // The upload is at the service; the receipt is already on disk.
    const auto on_disk = restart();
    ASSERT_FALSE(on_disk.voice_creations.empty());
    EXPECT_EQ(on_disk.voice_creations.back().attempt_id, prepared->attempt_id);
    const auto body = peer_.requests_for(P::kQwenPath).back().body;
    EXPECT_NE(body.find(text::base64_encode(*reference)), std::string::npos);

    peer_.release();
    auto result = job->result.recv_timeout(kResultBound);
    ASSERT_TRUE(result) << name;
    ASSERT_TRUE(job->thread.join());
    ASSERT_TRUE(
        record_outcome(settings_,
                       {std::move(*result), prepared->input.target, prepared->attempt_id, true},
                       saver()));
  }
  const auto saved = restart();
  ASSERT_EQ(saved.qwen_clones.size(), 2u);
  EXPECT_EQ(saved.qwen_clones[0].name, "FromFile");
  EXPECT_EQ(saved.qwen_clones[1].voice.voice_id, "qwen-FromTake");
  for (const auto& r : saved.voice_creations)
    EXPECT_TRUE(std::holds_alternative<OutcomeQwenReady>(r.outcome));
}

// A Qwen attempt whose connection is cut after its upload is settled by the service's voice list
// while the job still runs: the new voice of its prefix is saved, and when the list shows none
// once the creation's deadline has passed the prefix may be used again at once. The voice the
// library already held is never taken for the new attempt's.
TEST_F(CreationFlow, AQwenAttemptWhoseAnswerWasLostIsSettledAndItsPrefixFreed) {
  CreationForm form;
  form.display_name = "Mine";
  form.voice_name = "Mine";
  // `cut_at`: the upload is cut unanswered this long after it was sent, on the job's clock.
  const auto create =
      [&](std::vector<P::Reply> replies, std::optional<std::chrono::seconds> cut_at) {
        auto prepared = prepare_creation(settings_, keys(), form, recorded_take(), saver());
        EXPECT_TRUE(prepared);
        if (!prepared) return;
        const auto before = peer_.requests_for(P::kQwenPath).size();
        peer_.script(P::kQwenPath, std::move(replies));
        auto job = start_creation_thread(prepared->input, connection());
        ASSERT_TRUE(job);
        ASSERT_TRUE(peer_.wait_for_requests(P::kQwenPath, before + 1));
        if (cut_at) {
          clock_->advance(*cut_at);
          peer_.cut_held();
        }
        auto result = job->result.recv_timeout(kResultBound);
        ASSERT_TRUE(result);
        ASSERT_TRUE(job->thread.join());
        ASSERT_TRUE(
            record_outcome(settings_,
                           {std::move(*result), prepared->input.target, prepared->attempt_id, true},
                           saver()));
      };
  create({P::qwen_created("qwen-tts-vc-Mine-old")}, std::nullopt);
  // The service made the voice, but its answer never came.
  create({P::held(P::qwen_created("qwen-tts-vc-Mine-new")),
          P::qwen_listed({"qwen-tts-vc-Mine-new", "qwen-tts-vc-Mine-old"})},
         0s);
  auto saved = restart();
  ASSERT_EQ(saved.qwen_clones.size(), 2u);
  EXPECT_EQ(saved.qwen_clones[1].voice.voice_id, "qwen-tts-vc-Mine-new");
  EXPECT_TRUE(std::holds_alternative<OutcomeQwenReady>(saved.voice_creations.back().outcome));

  // The service made nothing this time: the attempt made nothing, and the prefix is free.
  create({P::held(P::qwen_created("qwen-tts-vc-Mine-never")),
          P::qwen_listed({"qwen-tts-vc-Mine-new", "qwen-tts-vc-Mine-old"})},
         account::kRequestTimeout);
  saved = restart();
  EXPECT_EQ(saved.qwen_clones.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<OutcomeRejected>(saved.voice_creations.back().outcome));
  EXPECT_TRUE(prepare_creation(settings_, keys(), form, recorded_take(), saver()));
}

// A Qwen attempt of an earlier session whose result stayed unknown (its look-up ran out of time,
// the program quit under it, an older version stored it so) holds its prefix until the next
// press for that prefix looks its voice up: the voice found is saved under the attempt's name,
// a list with nothing new frees the prefix for a new attempt, and anything else leaves it
// unknown for the press after. The creation is never sent again.
TEST_F(CreationFlow, AnEarlierQwenAttemptOfUnknownResultIsLookedUpByTheNextPress) {
  struct Case {
    std::string what;
    P::Reply listed;
    std::string outcome;  // "ready", "rejected", "unknown"
    std::size_t saved_voices;
  };
  const std::vector<Case> cases = {
      {"its voice was made",
       P::qwen_listed({"qwen-tts-vc-Mine-lost", "qwen-tts-vc-Old-1"}),
       "ready",
       2},
      {"nothing was made", P::qwen_listed({"qwen-tts-vc-Old-1"}), "rejected", 1},
      {"a new voice of another prefix",
       P::qwen_listed({"qwen-tts-vc-Other-1", "qwen-tts-vc-Old-1"}),
       "unknown",
       1},
      {"the service out of reach", P::dropped(), "unknown", 1},
  };
  CreationForm form;
  form.display_name = "New name";
  form.voice_name = "Mine";
  const auto outcome_of = [](const CreationReceipt& r) {
    if (std::holds_alternative<OutcomeQwenReady>(r.outcome)) return "ready";
    if (std::holds_alternative<OutcomeRejected>(r.outcome)) return "rejected";
    if (std::holds_alternative<OutcomeUnknown>(r.outcome)) return "unknown";
    return "other";
  };
  std::size_t requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings_ = {};
    settings_.qwen_clones.push_back({"Old", qwen_voice("qwen-tts-vc-Old-1")});
    auto earlier = new_receipt(qwen_target("Mine"), "Earlier name");
    ASSERT_TRUE(earlier);
    earlier->outcome = OutcomeUnknown{};
    const auto an_hour_ago = clock_->wall_now() - std::chrono::hours(1);
    earlier->started_at_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(an_hour_ago.time_since_epoch())
            .count());
    settings_.voice_creations.push_back(*earlier);
    ASSERT_TRUE(saver()(settings_));
    settings_ = restart();

    auto prepared = prepare_creation(settings_, keys(), form, recorded_take(), saver());
    ASSERT_TRUE(prepared);
    EXPECT_TRUE(prepared->looks_up);
    EXPECT_EQ(prepared->attempt_id, earlier->attempt_id);
    peer_.script(P::kQwenPath, {c.listed});
    auto result = enroll_voice_job(prepared->input, connection());
    ASSERT_TRUE(
        record_outcome(settings_,
                       {std::move(result), prepared->input.target, prepared->attempt_id, true},
                       saver()));

    const auto saved = restart();
    ASSERT_EQ(saved.voice_creations.size(), 1u);
    EXPECT_EQ(outcome_of(saved.voice_creations[0]), c.outcome);
    ASSERT_EQ(saved.qwen_clones.size(), c.saved_voices);
    if (c.outcome == "ready") {
      EXPECT_EQ(saved.qwen_clones[1].voice.voice_id, "qwen-tts-vc-Mine-lost");
      EXPECT_EQ(saved.qwen_clones[1].name, "Earlier name");
    }
    // One look at the list, long after the attempt's deadline, and no creation sent.
    const auto sent = peer_.requests_for(P::kQwenPath);
    ASSERT_EQ(sent.size(), ++requests);
    EXPECT_NE(sent.back().body.find("\"list\""), std::string::npos);
    for (const auto& r : sent) EXPECT_EQ(r.body.find("\"create\""), std::string::npos);

    // The next press: a new attempt where the prefix is free, the look-up again where it is not.
    auto next = prepare_creation(settings_, keys(), form, recorded_take(), saver());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->looks_up, c.outcome == "unknown");
  }
}

TEST_F(CreationFlow, AttemptCutOffDuringItsUploadIsNotSentAgainAfterARestart) {
  CreationForm form;
  form.doubao_tab = true;
  form.use_existing_slot = false;
  form.voice_name = "S_prepaid01";
  form.display_name = "Doubao mine";
  auto prepared = prepare_creation(settings_, keys(), form, recorded_take(), saver());
  ASSERT_TRUE(prepared);
  peer_.script(P::kDoubaoQueryPath, {P::doubao_status(0, "")});
  peer_.script(P::kDoubaoClonePath, {P::held(P::doubao_status(1, "S_prepaid01"))});
  auto job = start_creation_thread(prepared->input, connection());
  ASSERT_TRUE(job);
  ASSERT_TRUE(peer_.wait_for_requests(P::kDoubaoClonePath, 1));
  // The program goes while the upload waits at the service: its result is never received, and
  // the service sees the connection end.
  job->result = oneshot::channel<CreationJobResult>().second;
  peer_.cut_held();
  ASSERT_TRUE(job->thread.join());

  // The next start reads the receipt as unknown and refuses to create the voice again.
  settings_ = restart();
  ASSERT_EQ(settings_.voice_creations.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<OutcomeUnknown>(settings_.voice_creations[0].outcome));
  auto again = prepare_creation(settings_, keys(), form, recorded_take(), saver());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            (CreationRefusal{creation_code::kResultUnknown,
                             CreationStatus{0, creation_code::kResultUnknown}}));

  // The slot's status settles it: first still training, then ready.
  peer_.script(P::kDoubaoQueryPath,
               {P::doubao_status(1, "S_prepaid01"), P::doubao_status(2, "S_prepaid01")});
  const auto slot = slot_to_query(settings_);
  ASSERT_TRUE(slot);
  auto training = run_status_query(kKey, *slot, connection());
  ASSERT_TRUE(std::holds_alternative<DoubaoSpeakerStatus>(training));
  EXPECT_EQ(apply_query_result(settings_, std::get<DoubaoSpeakerStatus>(training), saver())->state,
            3);
  EXPECT_EQ(prepare_creation(settings_, keys(), form, recorded_take(), saver()).error().code,
            creation_code::kTraining);
  auto ready = run_status_query(kKey, *slot, connection());
  EXPECT_EQ(apply_query_result(settings_, std::get<DoubaoSpeakerStatus>(ready), saver())->state, 1);

  const auto saved = restart();
  ASSERT_EQ(saved.doubao_clones.size(), 1u);
  EXPECT_EQ(saved.doubao_clones[0].voice.speaker_id, "S_prepaid01");
  EXPECT_FALSE(saved.voice_creations[0].is_open());
  EXPECT_EQ(peer_.requests_for(P::kDoubaoClonePath).size(), 1u);
}

}  // namespace
}  // namespace velsor::voices::testing
