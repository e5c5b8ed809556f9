// The account side of a managed start: access decisions, the start slot that the starts of one
// run share, the managed provider built around a hold on it, the voice of a managed run, the
// price checks' upgrade text and money amounts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "account_fixture.hpp"
#include "velsor/account/access_errors.hpp"
#include "velsor/account/admission.hpp"
#include "velsor/account/managed_provider_context.hpp"
#include "velsor/account/money.hpp"
#include "velsor/account/rtc_voice.hpp"
#include "velsor/account/start_gate.hpp"
#include "velsor/account/start_slot.hpp"

namespace velsor::account {
namespace {

// ---- access decisions ---------------------------------------------------------------------------

TEST(AccessDecisions, ACheckOutcomeIsIntactLostOrDeferred) {
  // Codes match in full and in exact case: "UNAUTHORIZED" and "CLIENT_UPDATE_REQUIRED" lose the
  // access, while "unauthorized" and the shorter "CLIENT_UPDATE" are only deferred. Of the notice
  // kinds, the two about an expired sign-in lose it and sign_in_failed does not.
  struct Case {
    AccountResult<int> outcome;
    AccessCheckOutcome expected;
  };
  const Case cases[] = {
      {7, AccessCheckOutcome::intact},
      {fail(AccountError::refused("UNAUTHORIZED", "expired")), AccessCheckOutcome::lost},
      {fail(AccountError::refused("unauthorized", "expired")), AccessCheckOutcome::deferred},
      {fail(AccountError::refused("CLIENT_UPDATE_REQUIRED", "old")), AccessCheckOutcome::lost},
      {fail(AccountError::refused("CLIENT_UPDATE", "old")), AccessCheckOutcome::deferred},
      {fail(AccountError::refused("RATE_LIMITED", "slow down")), AccessCheckOutcome::deferred},
      {fail(texts::NoticeKind::sign_in_expired), AccessCheckOutcome::lost},
      {fail(texts::NoticeKind::access_expired_sign_in_again), AccessCheckOutcome::lost},
      {fail(texts::NoticeKind::sign_in_failed), AccessCheckOutcome::deferred},
      // Words are no code and no kind, whatever they say.
      {fail(AccountError::reason("UNAUTHORIZED: expired")), AccessCheckOutcome::deferred},
      {fail(AccountError::reason("登录已失效，请重新登录")), AccessCheckOutcome::deferred},
      {fail(AccountError::reason("")), AccessCheckOutcome::deferred},
  };
  for (const Case& c : cases) {
    // error() may only be read on a failure, so the success row needs its own word in the failure
    // message.
    EXPECT_EQ(classify_access_error(c.outcome), c.expected)
        << (c.outcome ? std::string("success") : failure_text(c.outcome.error()));
  }
}

// The texts of both refusals are compared literally, so a change of wording has to be made here as
// well.
TEST(AccessDecisions, AMissingSignInAndAPoisonedStateHaveTheirTexts) {
  EXPECT_EQ(require_signed_in(std::optional<std::string>{"r-token"}).value(), "r-token");
  EXPECT_EQ(require_signed_in(std::optional<std::string>{}).error(), "请先登录 Velsor");

  SharedState state;
  ASSERT_TRUE(lock_account_state(state));
  // The guard is declared inside the try block on purpose: the exception unwinds through it, and a
  // guard destroyed that way leaves the lock poisoned. Declared outside, it would survive the
  // catch and the state would be held instead.
  try {
    auto held = state.lock();
    throw std::runtime_error("half-way");
  } catch (const std::runtime_error&) {}
  auto refused = lock_account_state(state);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "账户状态不可用");
  // Let go at once: the next locker finds the lock poisoned, not held.
  auto next = state.try_lock();
  // An empty result would mean that the lock is still held. The refusal above is still in scope
  // here, so a guard kept inside it would show up as exactly that.
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(next->was_poisoned());
}

// ---- money and the upgrade text ----------------------------------------------------------------

TEST(Money, AmountsRoundToThousandthsWithTheirSignAndSymbol) {
  // The two ends of the range guard the arithmetic: the magnitude of kMin does not fit in an
  // int64, so a plain negation would overflow. kMin + 1 is the lowest amount that can be negated.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Amounts are millionths, shown to three decimals with halves rounded away from zero: 12'345'678
  // is 12.345678 and becomes 12.346, 499 becomes 0.000 and 500 becomes 0.001. The sign follows the
  // rounded amount, so -400 shows none, and it is U+2212, placed before the symbol. A code without
  // a symbol, such as EUR, is written out as it stands.
  struct Case {
    std::int64_t micros;
    std::string_view currency;
    std::string_view text;
  };
  const Case cases[] = {
      {12'345'678, "CNY", "¥12.346"},
      {-400, "USD", "$0.000"},
      {-500, "CNY", "\u2212¥0.001"},
      {499, "USD", "$0.000"},
      {500, "USD", "$0.001"},
      {1'000'000, "EUR", "EUR1.000"},
      {-2'000, "USD", "\u2212$0.002"},
      {0, "", "0.000"},
      {kMax, "USD", "$9223372036854.776"},
      {kMin, "USD", "\u2212$9223372036854.776"},
      {kMin + 1, "CNY", "\u2212¥9223372036854.776"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_money(c.micros, c.currency), c.text) << c.micros << " " << c.currency;
  }
}

// A missing client_update and one that is present but not required give the same answer; the
// presence of the field alone asks for nothing.
TEST(UpgradeText, OnlyARequiredUpdateAsksForAnUpgrade) {
  api::Profile profile;
  EXPECT_FALSE(upgrade_required(profile));
  profile.client_update.emplace();
  profile.client_update->required = false;
  EXPECT_FALSE(upgrade_required(profile));
  profile.client_update->required = true;
  EXPECT_TRUE(upgrade_required(profile));
}

// ---- voice of a managed run --------------------------------------------------------------------

api::VoiceChoice builtin(std::string name) {
  // Nothing checks the name here, so an expected value can carry any text, such as the Qwen voice
  // "Tina" under Doubao in the equality test below.
  return api::voice_choice::Builtin{std::move(name)};
}
constexpr std::string_view kMars = "zh_male_jingqiangkanye_emo_mars_bigtts";
constexpr std::string_view kUranus = "zh_female_vv_uranus_bigtts";

// The rows fix an order of precedence: the provider first, then a saved clone, then Qwen's
// realtime clone, and the named voice last. The providers differ when no name is given: Qwen falls
// back to "Tina" when it is absent and refuses an empty one, while Doubao takes both as the
// input's own voice.
TEST(RtcVoice, OnlyBuiltInVoicesOfDoubaoAndQwenAreServed) {
  using api::voice_choice::Input;
  using Doubao = api::provider_options::Doubao;
  using Qwen = api::provider_options::Qwen;
  // Each row starts from default options and sets only the fields it is about. The fill runs
  // before this returns, so a row's lambda may capture locals by reference.
  const auto voice = [](auto fill) {
    providers::ProviderOptions v;
    fill(v);
    return v;
  };
  const auto none = [](providers::ProviderOptions&) {};
  // The clone is in the Active state, so the refusal in the "doubao clone first" row comes from
  // its being a personal voice and not from a clone that is not ready.
  const providers::DoubaoClonedVoice clone{
      providers::DoubaoPrepaidSlot{"S_1"}, "S_1", providers::DoubaoVoiceState::Active, 5, {}};
  struct Case {
    const char* what;
    provider_wire::ProviderKind provider;
    providers::ProviderOptions voice;
    // Only Doubao's result carries this flag. The "qwen default" row passes true and expects a
    // result without any trace of it.
    bool auto_zh_en;
    std::expected<RtcVoiceOptions, RtcVoiceRefusal> expected;
  };
  const Case cases[] = {
      {"gemini",
       provider_wire::ProviderKind::GeminiLiveTranslate,
       {},
       false,
       std::unexpected(RtcVoiceRefusal::provider_unsupported)},
      {"openai",
       provider_wire::ProviderKind::OpenAiTranslate,
       voice([](auto& v) { v.doubao_voice = kMars; }),
       false,
       std::unexpected(RtcVoiceRefusal::provider_unsupported)},
      {"qwen default",
       provider_wire::ProviderKind::QwenLiveTranslate,
       voice(none),
       true,
       Qwen{builtin("Tina")}},
      {"qwen named",
       provider_wire::ProviderKind::QwenLiveTranslate,
       voice([](auto& v) { v.qwen_voice = "Serena"; }),
       false,
       Qwen{builtin("Serena")}},
      {"qwen lower case",
       provider_wire::ProviderKind::QwenLiveTranslate,
       voice([](auto& v) { v.qwen_voice = "tina"; }),
       false,
       std::unexpected(RtcVoiceRefusal::voice_unsupported)},
      {"qwen empty",
       provider_wire::ProviderKind::QwenLiveTranslate,
       voice([](auto& v) { v.qwen_voice = ""; }),
       false,
       std::unexpected(RtcVoiceRefusal::voice_unsupported)},
      {"qwen realtime clone",
       provider_wire::ProviderKind::QwenLiveTranslate,
       voice([](auto& v) {
         // With the realtime clone on, the name is not looked at: "nobody" would otherwise be
         // refused, as "tina" is above.
         v.qwen_realtime_clone = true;
         v.qwen_voice = "nobody";
       }),
       false,
       Qwen{Input{}}},
      {"qwen saved clone first",
       provider_wire::ProviderKind::QwenLiveTranslate,
       voice([](auto& v) {
         // Both kinds of clone are set to show which one decides. The saved clone wins and refuses
         // the voice, where the realtime clone alone would have given Input.
         v.qwen_realtime_clone = true;
         v.qwen_clone.emplace();
       }),
       false,
       std::unexpected(RtcVoiceRefusal::personal_voice_requires_local_api)},
      {"doubao absent",
       provider_wire::ProviderKind::DoubaoAst,
       voice(none),
       true,
       Doubao{Input{}, true}},
      {"doubao empty",
       provider_wire::ProviderKind::DoubaoAst,
       voice([](auto& v) { v.doubao_voice = ""; }),
       false,
       Doubao{Input{}, false}},
      {"doubao mars",
       provider_wire::ProviderKind::DoubaoAst,
       voice([](auto& v) { v.doubao_voice = kMars; }),
       false,
       Doubao{builtin(std::string(kMars)), false}},
      {"doubao uranus",
       provider_wire::ProviderKind::DoubaoAst,
       voice([](auto& v) { v.doubao_voice = kUranus; }),
       true,
       Doubao{builtin(std::string(kUranus)), true}},
      {"doubao trailing blank",
       provider_wire::ProviderKind::DoubaoAst,
       voice([](auto& v) { v.doubao_voice = std::string(kUranus) + " "; }),
       false,
       std::unexpected(RtcVoiceRefusal::voice_unsupported)},
      {"doubao upper case",
       provider_wire::ProviderKind::DoubaoAst,
       voice([](auto& v) { v.doubao_voice = "ZH_FEMALE_VV_URANUS_BIGTTS"; }),
       false,
       std::unexpected(RtcVoiceRefusal::voice_unsupported)},
      {"doubao clone first",
       provider_wire::ProviderKind::DoubaoAst,
       voice([&](auto& v) {
         // kMars alone is accepted in an earlier row, so the refusal can only come from the clone
         // set beside it.
         v.doubao_clone = clone;
         v.doubao_voice = kMars;
       }),
       false,
       std::unexpected(RtcVoiceRefusal::personal_voice_requires_local_api)},
  };
  for (const Case& c : cases) {
    // The whole std::expected is compared, so a row fails on a wrong refusal as well as on a wrong
    // voice or flag.
    EXPECT_EQ(rtc_voice_for_provider(c.provider, c.voice, c.auto_zh_en), c.expected) << c.what;
  }
}

// The codes the start reports for a refused voice, which the service's and the client events'
// readers know by these names.
TEST(RtcVoice, EachRefusalHasItsOwnRunCode) {
  // The strings are spelled out rather than derived from the enumerators, so renaming an
  // enumerator leaves the reported code as it was.
  const std::pair<RtcVoiceRefusal, std::string_view> cases[] = {
      {RtcVoiceRefusal::provider_unsupported, "RTC_PROVIDER_UNSUPPORTED"},
      {RtcVoiceRefusal::personal_voice_requires_local_api, "RTC_PERSONAL_VOICE_REQUIRES_LOCAL_API"},
      {RtcVoiceRefusal::voice_unsupported, "RTC_VOICE_UNSUPPORTED"},
  };
  for (const auto& [refusal, code] : cases) EXPECT_EQ(rtc_voice_refusal_code(refusal), code);
}

// The voice table above relies on this equality: if it overlooked the provider, the voice or the
// flag, wrong rows there would pass unnoticed.
TEST(RtcVoice, OptionsAreEqualOnlyWithTheSameProviderVoiceAndFlag) {
  using api::voice_choice::Input;
  using Doubao = api::provider_options::Doubao;
  using Qwen = api::provider_options::Qwen;
  EXPECT_NE(RtcVoiceOptions(Doubao{Input{}, false}), RtcVoiceOptions(Doubao{Input{}, true}));
  // The voice is the same on both sides and only the provider differs. Wrapping both in
  // RtcVoiceOptions gives the two distinct types one type to be compared in.
  EXPECT_NE(RtcVoiceOptions(Qwen{builtin("Tina")}),
            RtcVoiceOptions(Doubao{builtin("Tina"), false}));
  EXPECT_NE(RtcVoiceOptions(Qwen{builtin("Tina")}), RtcVoiceOptions(Qwen{Input{}}));
  EXPECT_EQ(RtcVoiceOptions(Qwen{builtin("Tina")}), RtcVoiceOptions(Qwen{builtin("Tina")}));
}

// ---- start slot --------------------------------------------------------------------------------

// Public: the case tables drive it through plain references.
class SlotTest : public ::testing::Test {
 public:
  SlotTest() : svc_(store_.service()) { sign_in("u1", 3); }

  // User and generation change under one lock, so no other locker sees half of a sign-in. The
  // remembered start slot is left in place, which lets the tests check that acquire itself turns
  // down a slot of an earlier sign-in.
  void sign_in(std::string user, std::uint64_t generation) {
    auto s = svc_.state()->lock();
    s->generation = generation;
    s->profile.emplace();
    s->profile->user.id = std::move(user);
  }

  // Each successful call takes one hold that nothing gives back on its own. A refusal is recorded
  // as a test failure and returned as null, so the caller has to check before using the slot if it
  // wants to go on.
  std::shared_ptr<StartSlot> acquire(
      std::string_view scene = kMeetingScene, bool rtc = true,
      std::optional<std::string> venue = std::nullopt,
      provider_wire::ProviderKind provider = provider_wire::ProviderKind::DoubaoAst) {
    auto slot = start_slot::acquire(svc_, provider, scene, NodePreference::automatic, rtc, venue);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(slot) << (slot ? "" : slot.error().text());
    return slot ? *slot : nullptr;
  }

  // The mark is local, so each call of this helper stands for a different hold: on a slot with two
  // holds, two calls bring the count from 2 to 0. Within one call the first give-back sets the
  // mark and the second finds it set.
  static void give_back(StartSlot& slot) {
    std::atomic<bool> released{false};
    give_back_hold(slot, released);
    give_back_hold(slot, released);  // a second give-back of the same hold changes nothing
  }

  // Declared before svc_, which is built from it: members are constructed in this order and
  // destroyed in reverse, so the store also outlives the service.
  testing::StoreFixture store_;
  AccountService svc_;
};

TEST_F(SlotTest, TheStartsOfOneRunShareTheLiveSlot) {
  auto speak = acquire();
  auto listen = acquire();
  EXPECT_EQ(speak, listen);
  // Holds are counted per start and not per slot: the first acquire made the slot with one hold
  // and the second added its own.
  EXPECT_EQ(speak->active_providers.load(), 2);
  EXPECT_EQ(speak->scope, (AccountScope{"u1", 3}));
  EXPECT_EQ(speak->session_id.size(), 36u);
  EXPECT_EQ(speak->mode, "meeting");
  // Another node preference joins the live slot too.
  auto other = start_slot::acquire(svc_,
                                   provider_wire::ProviderKind::DoubaoAst,
                                   "meeting",
                                   NodePreference::shanghai,
                                   true,
                                   std::nullopt);
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, speak);
}

TEST_F(SlotTest, ASlotThatDoesNotMatchGivesWayToANewOne) {
  // A row's first step gets the slot pointer by reference because it may put another slot in its
  // place; the second step is the start under test, and same tells whether that start joins the
  // slot or gets a new one.
  struct Case {
    const char* what;
    std::function<void(SlotTest&, std::shared_ptr<StartSlot>&)> first;
    std::function<std::shared_ptr<StartSlot>(SlotTest&)> second;
    bool same;
  };
  const auto venue = [](const char* id) {
    return [id](SlotTest& t) { return t.acquire(kVenueScene, true, std::string(id)); };
  };
  const Case cases[] = {
      {"every hold given back",
       [](SlotTest& t, auto& s) { t.give_back(*s); },
       [](SlotTest& t) { return t.acquire(); },
       false},
      {"another venue session id",
       [](SlotTest& t, auto& s) { s = t.acquire(kVenueScene, true, "v-1"); },
       venue("v-2"),
       false},
      {"the same venue session id",
       [](SlotTest& t, auto& s) { s = t.acquire(kVenueScene, true, "v-1"); },
       venue("v-1"),
       true},
      {"a venue start without an id",
       [](SlotTest& t, auto& s) { s = t.acquire(kVenueScene, false, "v-1"); },
       [](SlotTest& t) { return t.acquire(kVenueScene, false); },
       true},
      {"a meeting while a venue slot is live",
       [](SlotTest& t, auto& s) { s = t.acquire(kVenueScene, true, "v-1"); },
       [](SlotTest& t) { return t.acquire(kMeetingScene); },
       false},
      {"RTC asked of a slot without it",
       [](SlotTest& t, auto& s) {
         // The slot made with RTC has to be given up first. While it is live, a start without RTC
         // would join it, as the next row shows, and s would still be a slot with RTC.
         t.give_back(*s);
         s = t.acquire("meeting", false);
       },
       [](SlotTest& t) { return t.acquire("meeting", true); },
       false},
      {"no RTC asked of a slot with it",
       [](SlotTest&, auto&) {},
       [](SlotTest& t) { return t.acquire("meeting", false); },
       true},
      {"another provider",
       [](SlotTest&, auto&) {},
       [](SlotTest& t) {
         return t.acquire(
             "meeting", true, std::nullopt, provider_wire::ProviderKind::QwenLiveTranslate);
       },
       false},
      {"its node choice failed",
       [](SlotTest&, auto& s) { s->failed = true; },
       [](SlotTest& t) { return t.acquire(); },
       false},
      {"a new sign-in of the same user",
       [](SlotTest& t, auto&) { t.sign_in("u1", 4); },
       [](SlotTest& t) { return t.acquire(); },
       false},
      {"the meeting's start click",
       [](SlotTest& t, auto&) {
         // The fatal assertion is allowed because this lambda returns nothing, but it leaves only
         // the lambda; the loop below goes on. The hold on the first slot is still out here, so it
         // is the click that keeps the next start from joining it.
         ASSERT_TRUE(meeting_start::begin_client_event(t.svc_, t.svc_.now()));
       },
       [](SlotTest& t) { return t.acquire(); },
       false},
  };
  for (const Case& c : cases) {
    // All rows share one fixture. Forgetting the slot and signing u1 in at generation 3 again
    // undoes what the row before left behind, such as the sign-in at generation 4.
    svc_.state()->lock()->last_start_slot.reset();
    sign_in("u1", 3);
    auto first = acquire();
    c.first(*this, first);
    // Read after the row's first step, which may have replaced the slot. The pointer held in first
    // also keeps the old slot alive, so a new one is made because the old one does not match and
    // not because it has expired.
    const auto first_id = first->session_id;
    auto second = c.second(*this);
    ASSERT_TRUE(second) << c.what;
    EXPECT_EQ(second == first, c.same) << c.what;
    // A replacement starts afresh: one hold, its own session id, and no failure inherited from the
    // slot whose node choice failed.
    if (!c.same) {
      EXPECT_NE(second->session_id, first_id) << c.what;
      EXPECT_EQ(second->active_providers.load(), 1) << c.what;
      EXPECT_FALSE(second->failed.load()) << c.what;
    }
    // Joined or new, the slot handed out is the one the state remembers for the next start.
    EXPECT_EQ(svc_.state()->lock()->last_start_slot.lock(), second) << c.what;
  }
}

// Zero holds is final. The local pointer keeps the slot in memory, so take_hold refuses because of
// the count, and the later acquire must neither return this slot nor raise its count.
TEST_F(SlotTest, ASlotWithoutHoldsIsNeverRevived) {
  auto slot = acquire();
  give_back(*slot);
  EXPECT_FALSE(take_hold(*slot));
  EXPECT_EQ(slot->active_providers.load(), 0);
  auto fresh = acquire();
  EXPECT_NE(fresh, slot);
  EXPECT_EQ(slot->active_providers.load(), 0);
}

// One hold stays out through the whole test, and the count of 1 at the end shows that none of the
// refused starts took or gave back a hold.
TEST_F(SlotTest, RefusalsLeaveTheRememberedSlotAlone) {
  auto slot = acquire();
  // A sign-out that has begun: the click is refused and the slot stays remembered.
  svc_.state()->lock()->sign_out_incomplete = true;
  auto refused = meeting_start::begin_client_event(svc_, svc_.now());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "账户状态已变化，请重试");
  EXPECT_EQ(svc_.state()->lock()->last_start_slot.lock(), slot);

  svc_.state()->lock()->profile.reset();
  auto signed_out = start_slot::acquire(svc_,
                                        provider_wire::ProviderKind::DoubaoAst,
                                        "meeting",
                                        NodePreference::automatic,
                                        true,
                                        std::nullopt);
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().text(), en(texts::NoticeKind::sign_in_first));
  // Without a profile the venue's click yields a null attempt, where the meeting's click above
  // answered with an error text.
  EXPECT_EQ(venue_start::begin_client_event(svc_, "venue"), nullptr);

  // Signed in again, so that the next refusal cannot be put down to a missing profile.
  sign_in("u1", 3);
  testing::poison(svc_);
  auto poisoned = start_slot::acquire_rtc(svc_,
                                          provider_wire::ProviderKind::DoubaoAst,
                                          "meeting",
                                          NodePreference::automatic,
                                          std::nullopt);
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().text(), en(texts::NoticeKind::account_state_unavailable));
  EXPECT_EQ(slot->active_providers.load(), 1);
}

TEST_F(SlotTest, AVenueStartOpensAnAttemptForTheSignedInAccount) {
  EXPECT_NE(venue_start::begin_client_event(svc_, "venue"), nullptr);
}

// ---- managed provider context ------------------------------------------------------------------

ManagedRunSettings run_settings(std::string scene, std::optional<std::string> venue_id) {
  ManagedRunSettings settings;
  // The venue id is passed on as given even for a meeting, so that a test can check that the
  // provider drops it. The direction is fixed, since the slot tests do not depend on it.
  settings.managed = ManagedRunPart{std::move(scene), std::move(venue_id), Direction::Listen};
  return settings;
}

TEST_F(SlotTest, AManagedProviderHoldsItsSlotUntilStoppedOrDestroyed) {
  // Default settings have no managed part, and without one there is no scene to take a slot for.
  auto missing = managed_provider_for_run(svc_,
                                          provider_wire::ProviderKind::DoubaoAst,
                                          {},
                                          ManagedRunSettings{},
                                          NodePreference::automatic);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), en(texts::NoticeKind::managed_config_missing));

  // A venue run without a session id joins the live venue slot, whatever its id and RTC flag.
  auto venue = acquire(kVenueScene, true, "v-9");
  auto joined = managed_provider_for_run(svc_,
                                         provider_wire::ProviderKind::DoubaoAst,
                                         {},
                                         run_settings("venue", std::nullopt),
                                         NodePreference::automatic);
  ASSERT_TRUE(joined);
  // One hold is the test's own from acquire and the other belongs to the provider; request_stop
  // returns the second at once, without waiting for the destruction.
  EXPECT_EQ(venue->active_providers.load(), 2);
  (*joined)->request_stop();
  EXPECT_EQ(venue->active_providers.load(), 1);
  joined->reset();  // stopped first: destruction gives nothing back a second time
  EXPECT_EQ(venue->active_providers.load(), 1);

  // A meeting's settings never carry a venue session id into the slot.
  auto meeting = managed_provider_for_run(svc_,
                                          provider_wire::ProviderKind::DoubaoAst,
                                          {},
                                          run_settings("meeting", "v-9"),
                                          NodePreference::automatic);
  ASSERT_TRUE(meeting);
  // This pointer keeps the slot alive past the provider's destruction, so that its count can still
  // be read afterwards. The state lock is a temporary and is released at the end of this
  // statement.
  auto meeting_slot = svc_.state()->lock()->last_start_slot.lock();
  // The venue slot still has a hold at this point, so it is the change of scene that leads to a
  // new slot.
  EXPECT_NE(meeting_slot, venue);
  EXPECT_EQ(meeting_slot->venue_session_id, std::nullopt);
  EXPECT_EQ(meeting_slot->active_providers.load(), 1);
  meeting->reset();  // destruction alone gives the hold back
  EXPECT_EQ(meeting_slot->active_providers.load(), 0);
}

TEST_F(SlotTest, ARunContextTakesAFurtherHoldOnlyWhileTheCallersHoldIsOut) {
  auto slot = acquire();
  // The mark is shared between the held slot and the caller: when the caller gives its hold back
  // through it, later uses of held see that too.
  auto released = std::make_shared<std::atomic<bool>>(false);
  const HeldStartSlot held{slot, released};

  auto built = managed_run_context(svc_, held, {}, run_settings("meeting", std::nullopt));
  ASSERT_TRUE(built);
  EXPECT_EQ(slot->active_providers.load(), 2);
  // The context gives back its own hold only, from 2 to 1. The caller's mark stays unset, which is
  // why the give-back further down still counts.
  built->reset();
  EXPECT_EQ(slot->active_providers.load(), 1);

  // The caller stopped while another start still holds the slot: refused all the same.
  ASSERT_EQ(acquire(), slot);
  // The count goes from 2 to 1 and the mark is set. The slot is therefore still live, and the
  // refusal that follows can only come from the caller's mark.
  give_back_hold(*slot, *released);
  auto stopped = managed_run_context(svc_, held, {}, ManagedRunSettings{});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text(), en(texts::NoticeKind::translation_stopped));
  EXPECT_EQ(slot->active_providers.load(), 1);
  // Every hold given back: the slot is over, even for a caller whose mark was never set.
  give_back(*slot);
  // The reverse case: the mark is unset but the count is 0, so the refusal has to come from the
  // slot having no holds left.
  const HeldStartSlot unmarked{slot, std::make_shared<std::atomic<bool>>(false)};
  auto over = managed_run_context(svc_, unmarked, {}, ManagedRunSettings{});
  ASSERT_FALSE(over);
  EXPECT_EQ(slot->active_providers.load(), 0);

  // Another account: refused before any hold is looked at.
  auto other = acquire();
  const HeldStartSlot other_held{other, std::make_shared<std::atomic<bool>>(false)};
  // The slot keeps the scope it was made with, u1 at generation 3. Its hold is out and its mark
  // unset, so only the account is left as a reason to refuse.
  sign_in("u2", 4);
  auto switched = managed_run_context(svc_, other_held, {}, ManagedRunSettings{});
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().text(), en(texts::NoticeKind::binding_account_switched));
  // The account is still the switched one, yet the refusal now names the state: a poisoned state
  // is reported ahead of the account comparison.
  testing::poison(svc_);
  auto poisoned = managed_run_context(svc_, other_held, {}, ManagedRunSettings{});
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().text(), en(texts::NoticeKind::account_state_unavailable));
  // Neither the switched account nor the poisoned state changed the count; the single hold is
  // still the one from acquire.
  EXPECT_EQ(other->active_providers.load(), 1);
}

}  // namespace
}  // namespace velsor::account
