// The voice creation form on the real window, with the job's thread replaced by a channel the
// test answers: what is saved before the job starts, how its one result is recorded, and how a
// result that cannot be recorded is kept and recorded later without a second job.
#include "voices/voice_creation_controllers.hpp"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "app/window_text.hpp"
#include "controller_fixture.hpp"
#include "heard_on_the_window.hpp"
#include "shown_qml.hpp"
#include "velsor/ui/press_guard.hpp"
#include "velsor/ui/voice_form_rules.hpp"
#include "velsor/workers/reference_worker.hpp"
#include "voices/voice_manager_controllers.hpp"

namespace velsor::program {
namespace {

namespace code = voices::creation_code;
constexpr std::string_view kKey = "sk-SECRET-qwen";

std::shared_ptr<const audio::ReferenceAudio> reference_wav() {
  auto r = std::make_shared<audio::ReferenceAudio>();
  r->bytes.assign(64, 0);
  const std::string riff = "RIFF", wave = "WAVE";
  std::copy(riff.begin(), riff.end(), r->bytes.begin());
  std::copy(wave.begin(), wave.end(), r->bytes.begin() + 8);
  r->duration_ms = 4000;
  r->sample_rate = 24000;
  return r;
}

class VoiceCreation : public testing::ControllerMachine {
 protected:
  void SetUp() override { fresh(); }

  // A fresh form with the reference page ready, the Qwen key set and nothing saved yet.
  void fresh() {
    c = VoiceCreationController{};
    store.failure.reset();
    store.saved.clear();
    set_settings(app::Settings{});
    starts = 0;
    inputs.clear();
    window.set_voice_choice_kind(0);
    window.set_voice_creation_running(false);
    p.effective_keys->lock()->dashscope = std::string(kKey);
    p.voice_reference = std::make_shared<workers::ReferenceState>();
    p.voice_reference->page_active = true;
    p.voice_reference->reference = reference_wav();
    p.voice_reference->reading_script = "read this";
    window.set_voice_provider_qwen(true);
    services.save = store.saver();
    services.start =
        [this](voices::CreationJobInput input,
               voices::EnrollmentConnection) -> Result<voices::RunningCreation, ThreadRefusal> {
      ++starts;
      inputs.push_back(input);
      if (refuse_thread)
        return std::unexpected(ThreadRefusal{EAGAIN, "Resource temporarily unavailable"});
      auto [tx, rx] = oneshot::channel<voices::CreationJobResult>();
      sender.emplace(std::move(tx));
      return voices::RunningCreation{std::move(rx), JoinHandle{}};
    };
    window.set_voice_creation_running(true);
    tick();  // the form opens
    window.set_voice_slot_id("My voice");
  }

  void tick() { creation_progress_tick(voices_context(p), c, services, &window); }
  void press() { create_voice(voices_context(p), c, services, window); }
  void finish(voices::CreationJobResult result) {
    ASSERT_TRUE(sender);
    sender->send(std::move(result));
    sender.reset();
    tick();
  }
  int shown_code() { return window.get_voice_creation_state(); }
  // An attempt at "VelsorVoice01" of an earlier run, its result unknown, kept in the settings.
  app::CreationReceipt keep_unknown_attempt() {
    auto earlier = *voices::new_receipt(
        app::QwenCreationTarget{{app::QwenRegion::beijing, ""}, "VelsorVoice01"}, "Earlier");
    earlier.outcome = app::OutcomeUnknown{};
    auto s = settings();
    s.voice_creations.push_back(earlier);
    set_settings(s);
    return earlier;
  }
  // A copy: the list it comes from is a temporary.
  app::CreationReceipt receipt() { return receipts().back(); }
  std::vector<app::CreationReceipt> receipts() { return settings().voice_creations; }

  VoiceCreationController c;
  VoiceCreationServices services;
  std::optional<oneshot::Sender<voices::CreationJobResult>> sender;
  std::vector<voices::CreationJobInput> inputs;
  int starts = 0;
  bool refuse_thread = false;
};

app::QwenClonedVoice created(std::string id) {
  return {std::move(id),
          "qwen3.8-livetranslate-flash-realtime",
          {app::QwenRegion::beijing, ""},
          "2026-12-18"};
}

TEST_F(VoiceCreation, OpeningFillsTheFormFromTheReference) {
  EXPECT_EQ(window.get_voice_name().toStdString(), "VelsorVoice01");
  EXPECT_EQ(window.get_voice_reference_text().toStdString(), "read this");
  EXPECT_EQ(window.get_voice_preview_text().toStdString(), texts::kChineseVoicePreview);
  EXPECT_EQ(shown_code(), 0);
}

// The preview shows our sample in the reference's language until the user writes in the field;
// what they wrote stays, even when it is word for word one of our samples.
TEST_F(VoiceCreation, PreviewFollowsTheLanguageUntilTheUserWritesIt) {
  using texts::kChineseVoicePreview;
  using texts::kEnglishVoicePreview;
  struct Case {
    const char* name;
    std::optional<std::string_view> typed;  // none: the field is left as the form opened
    bool english;                           // the reference's language chosen next
    std::string_view shown;
  };
  const Case cases[] = {
      {"untouched, to English", std::nullopt, true, kEnglishVoicePreview},
      {"untouched, stays Chinese", std::nullopt, false, kChineseVoicePreview},
      {"typed the Chinese sample, to English", kChineseVoicePreview, true, kChineseVoicePreview},
      {"typed the English sample, Chinese", kEnglishVoicePreview, false, kEnglishVoicePreview},
      {"typed their own", "my own words", true, "my own words"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fresh();
    tick();  // the form opens
    if (k.typed) window.edit_voice_text(ui::VoiceText::PreviewText, qtext(*k.typed));
    window.set_voice_audio_english(k.english);
    voice_creation_form_changed(voices_context(p), c, window);
    EXPECT_EQ(window.get_voice_preview_text().toStdString(), k.shown);
    // Closing and opening the form again keeps what the user did.
    window.set_voice_creation_running(false);
    tick();
    window.set_voice_creation_running(true);
    tick();
    voice_creation_form_changed(voices_context(p), c, window);
    EXPECT_EQ(window.get_voice_preview_text().toStdString(), k.shown);
  }
}

TEST_F(VoiceCreation, ReceiptIsSavedBeforeTheJobAndTheResultIsRecorded) {
  press();
  ASSERT_EQ(starts, 1);
  ASSERT_EQ(store.saved.size(), 1u);
  ASSERT_EQ(store.saved[0].voice_creations.size(), 1u);
  EXPECT_TRUE(
      std::holds_alternative<app::OutcomePending>(store.saved[0].voice_creations[0].outcome));
  EXPECT_TRUE(window.get_voice_creation_busy());
  EXPECT_EQ(inputs[0].api_key, kKey);
  EXPECT_EQ(inputs[0].reference_audio->size(), 64u);

  press();  // a second press while the job runs does nothing
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(receipts().size(), 1u);

  finish(created("qwen-v1"));
  EXPECT_FALSE(window.get_voice_creation_busy());
  EXPECT_EQ(window.get_voice_training_state(), 2);
  EXPECT_EQ(shown_code(), 0);
  ASSERT_EQ(settings().qwen_clones.size(), 1u);
  EXPECT_EQ(settings().qwen_clones[0].name, "My voice");
  EXPECT_EQ(window.get_saved_voices().size(), 1);
}

TEST_F(VoiceCreation, AFailedAttemptAfterAReadyVoiceShowsOnlyItsFailure) {
  press();
  finish(created("qwen-v1"));
  ASSERT_EQ(window.get_voice_training_state(), 2);

  // The same target again: the first voice's readiness is not this attempt's.
  press();
  EXPECT_EQ(window.get_voice_training_state(), 0);
  finish(voices::CreationJobResult{voices::CreationFailure{
      texts::Notice(texts::NoticeKind::voice_enrollment_timed_out), code::kResultUnknown, true}});
  EXPECT_EQ(shown_code(), code::kResultUnknown);
  EXPECT_EQ(window.get_voice_training_state(), 0);
}

// The person leaves the form while the voice is made. A failure its receipt no longer tells
// (the service refused it) is shown when the form opens again on that voice, once; an outcome
// the receipt tells (a result unknown, a voice ready) shows from the receipt as before.
TEST_F(VoiceCreation, AFailureWhileTheFormWasClosedIsShownWhenItOpensAgain) {
  const texts::Notice refused(texts::NoticeKind::voice_enrollment_rejected, {400});
  const texts::Notice timed_out(texts::NoticeKind::voice_enrollment_timed_out);
  struct Case {
    std::string what;
    voices::CreationJobResult result;
    std::function<void()> while_closed;
    int code;  // shown when the form opens again
    texts::Notice detail;
  };
  const std::vector<Case> cases = {
      {"refused",
       voices::CreationFailure{refused, code::kServiceFailed, false},
       {},
       code::kServiceFailed,
       refused},
      {"unknown",
       voices::CreationFailure{timed_out, code::kResultUnknown, true},
       {},
       code::kResultUnknown,
       timed_out},
      {"refused, another voice opened",
       voices::CreationFailure{refused, code::kServiceFailed, false},
       [this] { window.set_voice_name("Another01"); },
       0,
       {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fresh();
    press();
    window.set_voice_creation_running(false);
    tick();
    finish(k.result);
    if (k.while_closed) k.while_closed();
    window.set_voice_creation_running(true);
    tick();
    EXPECT_EQ(shown_code(), k.code);
    EXPECT_EQ(window.shown_voice_creation_status_text(), k.detail);
    // Said once: the form opened again after that shows what the receipt tells.
    window.set_voice_creation_running(false);
    tick();
    window.set_voice_creation_running(true);
    tick();
    EXPECT_EQ(shown_code(), k.code == code::kResultUnknown ? code::kResultUnknown : 0);
  }
}

// The person left the form while the voice was made: a toast tells what became of it, the
// form's own words for it. With the form open its rows tell it, and no toast is shown.
TEST_F(VoiceCreation, AnOutcomeWhileTheFormIsClosedIsToldByAToast) {
  using K = texts::NoticeKind;
  struct Case {
    std::string what;
    voices::CreationJobResult result;
    std::function<void()> while_running;
    K closed;
  };
  const std::vector<Case> cases = {
      {"made", created("qwen-v1"), {}, K::voice_form_voice_ready},
      {"refused",
       voices::CreationFailure{
           texts::Notice(K::voice_enrollment_rejected, {400}), code::kServiceFailed, false},
       {},
       K::voice_form_request_failed},
      {"unknown",
       voices::CreationFailure{
           texts::Notice(K::voice_enrollment_timed_out), code::kResultUnknown, true},
       {},
       K::voice_form_result_unknown},
      {"not saved",
       created("qwen-v1"),
       [this] { store.failure = "disk full"; },
       K::voice_form_retry_saving},
      {"account changed",
       created("qwen-v1"),
       [this] { p.effective_keys->lock()->dashscope = "another"; },
       K::voice_form_account_changed},
  };
  for (const Case& k : cases) {
    for (const bool closed : {true, false}) {
      SCOPED_TRACE(k.what + (closed ? ", form closed" : ", form open"));
      fresh();
      window.show_toast_text({});
      press();
      ASSERT_TRUE(window.get_voice_creation_busy());
      if (k.while_running) k.while_running();
      if (closed) {
        window.set_voice_creation_running(false);
        tick();
      }
      finish(k.result);
      EXPECT_EQ(window.shown_toast_text(), closed ? texts::Notice(k.closed) : texts::Notice());
    }
  }
}

TEST_F(VoiceCreation, ResultThatCannotBeSavedIsRecordedByTheNextPressWithoutANewJob) {
  press();
  store.failure = "disk full";
  finish(created("qwen-v1"));
  EXPECT_EQ(shown_code(), code::kResultNotSaved);
  EXPECT_TRUE(std::holds_alternative<app::OutcomePending>(receipt().outcome));

  // Reopening shows it again; the form's status step does not clear it.
  window.set_voice_creation_running(false);
  tick();
  window.set_voice_creation_running(true);
  tick();
  EXPECT_EQ(shown_code(), code::kResultNotSaved);

  store.failure.reset();
  press();
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(std::holds_alternative<app::OutcomeQwenReady>(receipt().outcome));
  EXPECT_EQ(window.get_voice_training_state(), 2);
}

TEST_F(VoiceCreation, ThreadRefusedKeepsARejectedResultToRecord) {
  refuse_thread = true;
  press();
  EXPECT_EQ(shown_code(), code::kResultNotSaved);
  // Why nothing ran, in the window's language.
  EXPECT_EQ(window.get_voice_creation_status_text().toStdString(),
            "无法启动后台任务：系统允许的线程或进程数已用完，请关闭一些程序后重试");
  window.set_english_ui(true);
  EXPECT_EQ(window.get_voice_creation_status_text().toStdString(),
            "Could not start a background task: The system's limit on threads and processes has "
            "been reached; close some programs and try again");
  window.set_english_ui(false);
  EXPECT_FALSE(window.get_voice_creation_busy());
  press();
  EXPECT_TRUE(std::holds_alternative<app::OutcomeRejected>(receipt().outcome));
  EXPECT_EQ(starts, 1);
}

TEST_F(VoiceCreation, OutcomesShownWhenTheJobEnds) {
  struct Case {
    std::function<void()> during;
    std::optional<voices::CreationJobResult> result;  // none: the job's thread vanished
    int code;
    bool receipt_unknown;
  };
  const std::vector<Case> cases = {
      {{},
       voices::CreationJobResult{voices::CreationFailure{
           texts::Notice(texts::NoticeKind::voice_enrollment_timed_out), 9, true}},
       9,
       true},
      {{},
       voices::CreationJobResult{voices::CreationFailure{
           texts::Notice(texts::NoticeKind::voice_enrollment_rejected, {400}), 10, false}},
       10,
       false},
      {{}, std::nullopt, 9, true},
      {[this] { p.effective_keys->lock()->dashscope = "another"; },
       voices::CreationJobResult{created("qwen-v2")},
       code::kAccountChanged,
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    window.set_voice_name(QString::fromStdString("Voice" + std::to_string(n++)));
    p.effective_keys->lock()->dashscope = std::string(kKey);
    press();
    ASSERT_TRUE(sender);
    if (c.during) c.during();
    if (c.result) {
      finish(*c.result);
    } else {
      sender.reset();
      tick();
    }
    EXPECT_EQ(shown_code(), c.code);
    EXPECT_EQ(std::holds_alternative<app::OutcomeUnknown>(receipt().outcome), c.receipt_unknown);
  }
  EXPECT_TRUE(settings().qwen_clones.empty());  // the voice of a changed account is not stored
  EXPECT_TRUE(receipt().account_changed);
}

TEST_F(VoiceCreation, RefusedPressesShowTheirCode) {
  struct Case {
    std::string what;
    std::function<void()> change;
    int code;
  };
  const std::vector<Case> cases = {
      {"no name", [this] { window.set_voice_slot_id(" "); }, code::kDisplayNameInvalid},
      {"prefix", [this] { window.set_voice_name("a-b"); }, code::kQwenNameInvalid},
      {"workspace", [this] { window.set_voice_choice_kind(1); }, code::kWorkspaceInvalid},
      {"no reference", [this] { p.voice_reference->reference.reset(); }, code::kNoReference},
      {"other tab", [this] { p.voice_reference->relaxed_limits = true; }, code::kNoReference},
      {"no key", [this] { p.effective_keys->lock()->dashscope.reset(); }, code::kNoApiKey},
      {"text",
       [this] { window.set_voice_reference_text(QString(2001, 'x')); },
       code::kReferenceTextTooLong},
      {"save", [this] { store.failure = "disk full"; }, code::kReceiptNotSaved},
  };
  for (const auto& c : cases) {
    fresh();
    c.change();
    press();
    EXPECT_EQ(shown_code(), c.code) << c.what;
    EXPECT_EQ(starts, 0) << c.what;
    EXPECT_TRUE(receipts().empty()) << c.what;
  }
}

// A press the form's own checks refuse is answered where the keyboard stays, on the create
// button: a screen reader hears the reason at each press, also when the press before was
// refused for the same reason (a name still too long after the person shortened it).
TEST_F(VoiceCreation, ARefusedPressIsHeardAtEachPress) {
  struct Case {
    std::string what;
    std::vector<std::function<void()>> presses;
    int code;
  };
  const std::vector<Case> cases = {
      {"name",
       {[this] { window.set_voice_slot_id(" "); },
        [this] { window.set_voice_slot_id(QString(81, 'n')); },
        [] {}},
       code::kDisplayNameInvalid},
      {"prefix",
       {[this] { window.set_voice_name(QStringLiteral("我的声音")); },
        [this] { window.set_voice_name(QStringLiteral("my voice")); }},
       code::kQwenNameInvalid},
  };
  const testing::ListeningApplication app;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    testing::HeardOnTheWindow heard(window);
    for (const auto& before : c.presses) {
      before();
      press();
      ASSERT_EQ(shown_code(), c.code);
      heard.listen();
      EXPECT_EQ(heard.texts.join(u'|').toStdString(),
                ui::VoiceFormRules::message_zh(c.code).toStdString());
      heard.texts.clear();
    }
    EXPECT_EQ(starts, 0);
  }
}

// An attempt of unknown result from an earlier run holds its prefix until a press looks its
// voice up, which sends no creation: the voice found is saved; nothing made frees the prefix and
// the same press creates the voice, once, as a new attempt; a look-up that cannot tell leaves
// the attempt unknown for the next press. An attempt still under way is never looked up.
TEST_F(VoiceCreation, AnEarlierAttemptOfUnknownResultIsLookedUpByThePress) {
  struct Case {
    std::string what;
    voices::CreationJobResult looked_up;
    int starts;           // jobs in all, the look-up's included
    std::string outcome;  // the earlier attempt's
    int code;
    int training;
    std::size_t voices;
  };
  const std::vector<Case> cases = {
      {"its voice found", created("qwen-tts-vc-VelsorVoice01-x"), 1, "ready", 0, 2, 1},
      {"nothing made",
       voices::CreationFailure{{}, code::kServiceFailed, false},
       2,
       "rejected",
       0,
       0,
       0},
      {"unclear", voices::vanished_job_failure(), 1, "unknown", code::kResultUnknown, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fresh();
    const auto earlier = keep_unknown_attempt();
    press();
    ASSERT_EQ(starts, 1);
    EXPECT_EQ(inputs[0].lost_attempt_sent_at_ms, earlier.started_at_ms);
    EXPECT_EQ(receipts().size(), 1u);
    EXPECT_TRUE(window.get_voice_creation_busy());
    finish(k.looked_up);
    EXPECT_EQ(starts, k.starts);
    const auto outcome = receipts().front().outcome;
    const std::string found = std::holds_alternative<app::OutcomeQwenReady>(outcome)  ? "ready"
                              : std::holds_alternative<app::OutcomeRejected>(outcome) ? "rejected"
                              : std::holds_alternative<app::OutcomeUnknown>(outcome)  ? "unknown"
                                                                                      : "other";
    EXPECT_EQ(found, k.outcome);
    EXPECT_EQ(shown_code(), k.code);
    EXPECT_EQ(window.get_voice_training_state(), k.training);
    ASSERT_EQ(settings().qwen_clones.size(), k.voices);
    if (k.voices > 0) {
      EXPECT_EQ(settings().qwen_clones[0].name, "Earlier");
    }
    if (k.starts == 2) {
      // The new attempt: a receipt of its own saved before its upload, the form's recording sent.
      ASSERT_EQ(receipts().size(), 2u);
      EXPECT_TRUE(std::holds_alternative<app::OutcomePending>(receipts()[1].outcome));
      EXPECT_FALSE(inputs[1].lost_attempt_sent_at_ms);
      EXPECT_EQ(inputs[1].reference_audio->size(), 64u);
      EXPECT_TRUE(window.get_voice_creation_busy());
    } else {
      EXPECT_FALSE(window.get_voice_creation_busy());
    }
  }

  // A look-up whose thread is refused looked at nothing: the attempt stays unknown.
  fresh();
  keep_unknown_attempt();
  refuse_thread = true;
  press();
  press();
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(std::holds_alternative<app::OutcomeUnknown>(receipt().outcome));
  refuse_thread = false;

  fresh();
  auto under_way = *voices::new_receipt(
      app::QwenCreationTarget{{app::QwenRegion::beijing, ""}, "VelsorVoice01"}, "Earlier");
  auto s = settings();
  s.voice_creations.push_back(under_way);
  set_settings(s);
  press();
  EXPECT_EQ(shown_code(), code::kResultUnknown);
  EXPECT_EQ(starts, 0);
}

// The person closed the form while the press looked an earlier attempt up: the toast tells what
// the look-up found, and a list with nothing new is told as a voice not created, not as a request
// that failed. With no one at the form, no voice is created then, and the form opened again
// shows a free name, not a failure.
TEST_F(VoiceCreation, ALookUpThatEndsWithTheFormClosedIsToldByWhatItFound) {
  using K = texts::NoticeKind;
  struct Case {
    std::string what;
    voices::CreationJobResult looked_up;
    K toast;
    int reopened;  // the code the form shows when it opens again
  };
  const std::vector<Case> cases = {
      {"its voice found", created("qwen-tts-vc-VelsorVoice01-x"), K::voice_form_voice_ready, 0},
      {"nothing made",
       voices::CreationFailure{{}, code::kServiceFailed, false},
       K::voice_not_created,
       0},
      {"unclear",
       voices::vanished_job_failure(),
       K::voice_form_result_unknown,
       code::kResultUnknown},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fresh();
    keep_unknown_attempt();
    window.show_toast_text({});
    press();
    ASSERT_EQ(starts, 1);
    window.set_voice_creation_running(false);
    tick();
    finish(k.looked_up);
    EXPECT_EQ(window.shown_toast_text(), texts::Notice(k.toast));
    EXPECT_EQ(starts, 1);
    EXPECT_FALSE(window.get_voice_creation_busy());
    EXPECT_EQ(receipts().size(), 1u);
    window.set_voice_creation_running(true);
    tick();
    EXPECT_EQ(shown_code(), k.reopened);
  }
}

// A creation under way as the program quits: an answer that comes while the quit waits is saved
// as any other created voice.
TEST_F(VoiceCreation, AnAnswerThatComesWhileTheQuitWaitsIsSaved) {
  press();
  ASSERT_TRUE(sender);
  // Long after the wait has begun, well within its bound.
  constexpr std::chrono::milliseconds kAnswerDelay{200};
  std::thread service([tx = std::move(*sender), kAnswerDelay]() mutable {
    std::this_thread::sleep_for(kAnswerDelay);
    tx.send(created("qwen-v1"));
  });
  sender.reset();
  finish_creation_at_quit(voices_context(p), c, services);
  service.join();
  ASSERT_EQ(settings().qwen_clones.size(), 1u);
  EXPECT_EQ(settings().qwen_clones[0].voice.voice_id, "qwen-v1");
  EXPECT_TRUE(std::holds_alternative<app::OutcomeQwenReady>(receipt().outcome));
}

// An answer that never comes holds the quit until the bound and no longer; the attempt stays
// pending, which the next start reads as a result unknown.
TEST_F(VoiceCreation, AnAnswerThatNeverComesHoldsTheQuitUntilItsBound) {
  press();
  ASSERT_TRUE(sender);
  constexpr std::chrono::milliseconds kBound{300};
  const auto began = std::chrono::steady_clock::now();
  finish_creation_at_quit(voices_context(p), c, services, kBound);
  EXPECT_GE(std::chrono::steady_clock::now() - began, kBound);
  EXPECT_TRUE(settings().qwen_clones.empty());
  EXPECT_TRUE(std::holds_alternative<app::OutcomePending>(receipt().outcome));
}

// Voices are created on the Qwen tab only. On the Doubao tab a form that is open does not
// create (though the slot, its key and a reference taken there would be valid), and opening it
// there closes it again.
TEST_F(VoiceCreation, OnTheDoubaoTabNothingIsCreatedAndTheFormCloses) {
  p.effective_keys->lock()->doubao = "sk-SECRET-doubao";
  p.voice_reference->relaxed_limits = true;
  window.set_voice_provider_qwen(false);
  window.set_voice_use_existing_slot(false);
  window.set_voice_name("S_prepaid01");
  press();
  EXPECT_EQ(starts, 0);
  EXPECT_TRUE(receipts().empty());

  window.set_voice_creation_running(false);
  tick();
  window.set_voice_creation_running(true);
  tick();
  EXPECT_FALSE(window.get_voice_creation_running());
  window.set_voice_creation_running(true);  // held open all the same
  press();
  EXPECT_EQ(starts, 0);
  EXPECT_TRUE(receipts().empty());

  // Back on the Qwen tab the form opens and creates as before.
  window.set_voice_provider_qwen(true);
  p.voice_reference->relaxed_limits = false;
  window.set_voice_creation_running(false);
  tick();
  window.set_voice_creation_running(true);
  tick();
  EXPECT_TRUE(window.get_voice_creation_running());
  press();
  EXPECT_EQ(starts, 1);
}

// The form on the real QML window, fed by the creation controllers: what the user types reaches
// the controller, its refusals come back as the message line and the field's error line, a
// running job shows the busy row and locks the form, and "View voice library" shows the library.
class VoiceCreationFormOnTheWindow : public VoiceCreation {
 protected:
  void SetUp() override {
    VoiceCreation::SetUp();
    window.set_voice_creation_running(false);
    window.set_reference_playable(true);
    window.set_voice_manager_busy(true);
    window.set_reference_page_open(true);
    const auto before = app_timers();
    installed_ = install_voice_creation(voices_context(p), window, services);
    install_voice_manager(voices_context(p), window, VoiceManagerServices{store.saver(), {}});
    for (QTimer* timer : app_timers())
      if (!before.contains(timer)) timers_.push_back(timer);
    window.set_voice_creation_running(true);
    creation_progress_tick(voices_context(p), *installed_, services, &window);  // the form opens
  }
  // The controllers' timers end with the test, also when the application outlives it.
  void TearDown() override {
    for (QTimer* timer : timers_) delete timer;
    timers_.clear();
  }
  static QList<QTimer*> app_timers() {
    return QCoreApplication::instance()->findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
  }

  void show() {
    const std::string failed = shown_.show(
        window, "import Velsor.Ui\nVoiceCreationHost { width: 1280; height: 880 }\n", 1280, 880);
    ASSERT_EQ(failed, "");
  }

  QQuickItem* item(const QString& name, bool present = true) { return shown_.find(name, present); }
  // Types into a field as the user does: the whole new text at once.
  void type(const QString& field, const QString& text) {
    QQuickItem* f = item(field);
    ASSERT_NE(f, nullptr) << field.toStdString();
    QMetaObject::invokeMethod(f, "user_edit", Q_ARG(QVariant, QVariant(text)));
  }
  // A press of its own, long after the one before: the press guard (a second press of create
  // within the double-click interval is part of the first) has nothing to join it to.
  void activate(const QString& button) {
    QQuickItem* b = item(button);
    ASSERT_NE(b, nullptr) << button.toStdString();
    window.single_press_guard().end();
    QMetaObject::invokeMethod(b, "activate");
  }
  // Return pressed on the button that holds the keyboard, as the display server timed it.
  void press_return(std::uint64_t ms) {
    for (const auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent key(type, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
      key.setTimestamp(ms);
      QCoreApplication::sendEvent(shown_.window(), &key);
    }
  }
  // Lets the double-click interval pass on the program's clock, as it does on a busy machine
  // between two presses a person made at once.
  static void let_the_interval_pass() {
    const auto past = testing::past_the_double_click_interval();
    EXPECT_TRUE(QTest::qWaitFor([past] { return std::chrono::steady_clock::now() >= past; }));
  }
  std::string text_of(const QString& name, const char* property = "text") {
    QQuickItem* found = item(name);
    return found ? found->property(property).toString().toStdString() : std::string("<none>");
  }
  void job_ends(voices::CreationJobResult result) {
    ASSERT_TRUE(sender);
    sender->send(std::move(result));
    sender.reset();
    creation_progress_tick(voices_context(p), *installed_, services, &window);
  }

  // Made first: the controllers' timer belongs to its application.
  testing::ShownQml shown_;
  std::shared_ptr<VoiceCreationController> installed_;
  std::vector<QTimer*> timers_;
};

TEST_F(VoiceCreationFormOnTheWindow, TypedValuesRefusalsJobAndLibrary) {
  show();
  EXPECT_EQ(text_of("reference_text_field"), "read this");
  EXPECT_EQ(text_of("identifier_field"), "VelsorVoice01");

  // A blank display name: the controller refuses with its code, shown under the field.
  type("display_name_field", " ");
  activate("create_button");
  EXPECT_EQ(shown_code(), code::kDisplayNameInvalid);
  EXPECT_EQ(text_of("display_name_field", "error_text"),
            "请输入显示名称，最多 80 字符，不含控制字符");
  EXPECT_EQ(text_of("message_line"), "请输入显示名称，最多 80 字符，不含控制字符");
  EXPECT_EQ(starts, 0);

  // A prefix the service refuses: the identifier's error line, refreshed by its own edit.
  type("display_name_field", "Evening voice");
  type("identifier_field", "a-b");
  activate("create_button");
  EXPECT_EQ(shown_code(), code::kQwenNameInvalid);
  EXPECT_EQ(text_of("identifier_field", "error_text"),
            "千问名称前缀须为 1–16 位英文字母、数字或下划线");
  EXPECT_EQ(text_of("display_name_field", "error_text"), "");
  type("identifier_field", "Evening01");
  EXPECT_EQ(shown_code(), 0);
  EXPECT_EQ(item("message_line", false), nullptr);

  // The job runs: the busy row, the create button unavailable (it keeps the keyboard) and the
  // library button disabled, the fields read-only.
  activate("create_button");
  ASSERT_EQ(starts, 1);
  const app::CreationTarget typed{
      app::QwenCreationTarget{{app::QwenRegion::beijing, ""}, "Evening01"}};
  EXPECT_EQ(inputs[0].target, typed);
  ASSERT_NE(item("busy_row"), nullptr);
  EXPECT_FALSE(item("create_button")->property("available").toBool());
  EXPECT_FALSE(item("library_button")->isEnabled());
  EXPECT_TRUE(item("display_name_field")->property("read_only").toBool());

  // It fails: the message with the service's detail, and the form is usable again.
  job_ends(voices::CreationJobResult{voices::CreationFailure{
      texts::Notice(texts::NoticeKind::voice_enrollment_rejected, {400}), 10, false}});
  EXPECT_EQ(item("busy_row", false), nullptr);
  EXPECT_EQ(text_of("message_line"), "服务请求失败，请检查账号权限与配置 · HTTP 400");
  EXPECT_TRUE(item("create_button")->isEnabled());
  EXPECT_TRUE(item("create_button")->property("available").toBool());

  // Every one of the 256 stored attempts still open: the refusal has its own text.
  auto s = settings();
  s.voice_creations.clear();
  for (int i = 0; i < 256; ++i) {
    auto open = *voices::new_receipt(
        app::QwenCreationTarget{{app::QwenRegion::beijing, ""}, "Old" + std::to_string(i)},
        "Earlier");
    open.outcome = app::OutcomeUnknown{};
    s.voice_creations.push_back(open);
  }
  set_settings(s);
  type("identifier_field", "Fresh01");
  activate("create_button");
  EXPECT_EQ(shown_code(), code::kTooManyOpenReceipts);
  EXPECT_EQ(text_of("message_line"), "所有 256 条创建记录均未完成，请先核对已有记录");
  EXPECT_EQ(starts, 1);

  // "View voice library" leaves the reference page for the library open beneath, whose pending
  // deletion goes and whose list is rebuilt.
  window.set_voice_delete_pending(true);
  window.set_saved_voices(QVariantList{QVariantMap{{"id", "stale"}}});
  activate("library_button");
  EXPECT_FALSE(window.get_reference_page_open());
  EXPECT_TRUE(window.get_voice_manager_busy());
  EXPECT_FALSE(window.get_voice_delete_pending());
  EXPECT_EQ(window.get_saved_voices().size(), 0);
}

// A field's refusal stands beside the field while what it says is still so, whatever else is
// edited meanwhile, and goes as soon as the person has mended the field; the answer of a press
// to anything but a field stands until the next press.
TEST_F(VoiceCreationFormOnTheWindow, AFieldsErrorGoesOnceTheFieldIsMended) {
  struct Edit {
    QString field;
    QString text;
    int code;  // shown after the edit
  };
  struct Case {
    std::string what;
    std::function<void()> before;  // what the refused press met
    QString field;                 // the field whose error line shows the refusal, if any
    int code;
    std::vector<Edit> edits;
  };
  const QString long_text(voices::kMaxReferenceTextChars + 1, u'x');
  const std::vector<Case> cases = {
      {"display name",
       [this] { type("display_name_field", " "); },
       "display_name_field",
       code::kDisplayNameInvalid,
       {{"display_name_field", QString(81, u'n'), code::kDisplayNameInvalid},
        {"identifier_field", "Evening01", code::kDisplayNameInvalid},
        {"reference_text_field", "said", code::kDisplayNameInvalid},
        {"display_name_field", "Evening voice", 0}}},
      {"prefix",
       [this] { type("identifier_field", "a-b"); },
       "identifier_field",
       code::kQwenNameInvalid,
       {{"display_name_field", "Evening voice", code::kQwenNameInvalid},
        {"identifier_field", "a b", code::kQwenNameInvalid},
        {"identifier_field", "a_b", 0}}},
      {"reference text",
       [&] { type("reference_text_field", long_text); },
       "reference_text_field",
       code::kReferenceTextTooLong,
       {{"display_name_field", "Evening voice", code::kReferenceTextTooLong},
        {"reference_text_field", long_text + u'x', code::kReferenceTextTooLong},
        {"reference_text_field", long_text.left(voices::kMaxReferenceTextChars), 0}}},
      {"display name, the target's attempt unresolved",
       [this] {
         auto s = settings();
         auto open = *voices::new_receipt(
             app::QwenCreationTarget{{app::QwenRegion::beijing, ""}, "VelsorVoice01"}, "Earlier");
         open.outcome = app::OutcomeUnknown{};
         s.voice_creations.push_back(open);
         set_settings(s);
         type("display_name_field", "\t");
       },
       "display_name_field",
       code::kDisplayNameInvalid,
       {{"display_name_field", QString(81, u'n'), code::kDisplayNameInvalid},
        {"display_name_field", "Evening voice", code::kResultUnknown}}},
      {"no reference",
       [this] { p.voice_reference->reference.reset(); },
       "",
       code::kNoReference,
       {{"display_name_field", "Evening voice", code::kNoReference},
        {"reference_text_field", "said", code::kNoReference}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fresh();
    show();
    k.before();
    activate("create_button");
    ASSERT_EQ(shown_code(), k.code);
    for (const Edit& e : k.edits) {
      SCOPED_TRACE(e.field.toStdString() + " = " + e.text.left(20).toStdString());
      type(e.field, e.text);
      EXPECT_EQ(shown_code(), e.code);
      const std::string error = ui::VoiceFormRules::message_zh(e.code).toStdString();
      if (!k.field.isEmpty()) {
        const bool on_field =
            ui::VoiceFormRules::error_field(e.code) != ui::VoiceFormRules::CloseField;
        EXPECT_EQ(text_of(k.field, "error_text"), on_field ? error : std::string());
      }
      if (e.code == 0) {
        EXPECT_EQ(item("message_line", false), nullptr);
      } else {
        EXPECT_EQ(text_of("message_line"), error);
      }
    }
    EXPECT_EQ(starts, 0);
  }
}

// Create pressed twice by keyboard, as by one unsure the first press took: the first press's
// job has ended and the button is enabled again by the time the second press reaches the
// window, as on a busy machine, where the second waits behind the first's work and comes after
// the double-click interval on the program's clock. It is part of the first and creates no
// second voice; a press made past the interval creates again.
TEST_F(VoiceCreationFormOnTheWindow, CreatePressedTwiceByKeyboardCreatesOneVoice) {
  show();
  type("display_name_field", "Evening voice");
  type("identifier_field", "Evening01");
  QQuickWindow* shown = shown_.window();
  ASSERT_NE(shown, nullptr);
  shown->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(shown));
  // The program makes its application before its window, whose guard then watches each window
  // that takes the keyboard; this fixture's window came first.
  window.single_press_guard().watch_windows();
  QQuickItem* create = item("create_button");
  ASSERT_NE(create, nullptr);
  QMetaObject::invokeMethod(create, "take_focus");
  ASSERT_TRUE(create->property("focused").toBool());

  const auto interval =
      static_cast<std::uint64_t>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
  constexpr std::uint64_t kFirst = 10'000;
  press_return(kFirst);

  ASSERT_EQ(starts, 1);
  job_ends(voices::CreationJobResult{created("qwen-v1")});
  ASSERT_TRUE(create->isEnabled());
  let_the_interval_pass();

  press_return(kFirst + interval / 4);
  EXPECT_EQ(starts, 1);

  let_the_interval_pass();
  type("identifier_field", "Second01");
  press_return(kFirst + interval * 3);
  EXPECT_EQ(starts, 2);
}

}  // namespace
}  // namespace velsor::program
