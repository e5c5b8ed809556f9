// The Doubao cloned-voice checks: slot ids, cloned voices and training-query results.
#include <gtest/gtest.h>

#include "velsor/providers/doubao_voice.hpp"

namespace velsor::providers {
namespace {

using namespace doubao_enrollment;

// DoubaoVoiceSlot is a variant of the prepaid and the postpaid slot, so one table can hold both
// kinds and pass them through the same validator.
struct SlotCase {
  DoubaoVoiceSlot slot;
  bool valid;
};

// The two kinds have different lower limits and the same upper one. A postpaid name needs 8 to 256
// bytes: "V" plus 255 letters makes 256 and passes, one more makes 257 and fails. A prepaid id may
// be a single byte, and it may hold dots and dashes, which a postpaid name may not hold or end in.
TEST(DoubaoSlotId, FollowsTheIdRules) {
  const std::vector<SlotCase> cases = {
      {DoubaoPostpaidSlot{"VelsorVoice01"}, true},
      // A two-letter language prefix, judged as written.
      {DoubaoPostpaidSlot{"ab_cdefgh"}, false},
      {DoubaoPostpaidSlot{"Ab_cdefgh"}, true},
      // Reserved starts are compared in lower case.
      {DoubaoPostpaidSlot{"S_abcdefg"}, false},
      {DoubaoPostpaidSlot{"BVabcdefg"}, false},
      {DoubaoPostpaidSlot{"Uranus_voice1"}, false},
      {DoubaoPostpaidSlot{"myvoicebigtts"}, true},
      {DoubaoPostpaidSlot{"myvoice_bigtts"}, false},
      {DoubaoPostpaidSlot{"myvoice_BIGTTS_cc"}, false},
      {DoubaoPostpaidSlot{"myvoice_tob"}, false},
      {DoubaoPostpaidSlot{"myvoice_cs_tob"}, false},
      {DoubaoPostpaidSlot{"myvoice_streaming"}, false},
      {DoubaoPostpaidSlot{"Voice07"}, false},  // 7 bytes
      {DoubaoPostpaidSlot{"Voice008"}, true},  // 8 bytes
      {DoubaoPostpaidSlot{"VelsorVoice_"}, false},
      {DoubaoPostpaidSlot{"VelsorVoice-"}, false},
      {DoubaoPostpaidSlot{"1VelsorVoice"}, false},
      {DoubaoPostpaidSlot{"Velsor.Voice"}, false},
      {DoubaoPostpaidSlot{"V" + std::string(255, 'a')}, true},
      {DoubaoPostpaidSlot{"V" + std::string(256, 'a')}, false},
      {DoubaoPrepaidSlot{"S_a-b.C9"}, true},
      {DoubaoPrepaidSlot{"x"}, true},
      {DoubaoPrepaidSlot{""}, false},
      {DoubaoPrepaidSlot{std::string(256, 'a')}, true},
      {DoubaoPrepaidSlot{std::string(257, 'a')}, false},
      {DoubaoPrepaidSlot{"custom_speaker_id"}, false},
      {DoubaoPrepaidSlot{"zh_female_vv_uranus_bigtts"}, false},
      {DoubaoPrepaidSlot{"zh_male_jingqiangkanye_emo_mars_bigtts"}, false},
      {DoubaoPrepaidSlot{"S_1 2"}, false},
      {DoubaoPrepaidSlot{"S_é"}, false},
  };
  for (const auto& c : cases) {
    // The explicit reference return type avoids a copy. The reference stays valid because the
    // string lives in the table, which outlives the loop.
    const auto& text = std::visit(
        [](const auto& s) -> const std::string& {
          // The choice is made at compile time for each alternative of the variant. With a plain
          // if, both branches would have to compile for both types, and each type lacks the
          // other's field.
          if constexpr (requires { s.slot_id; }) {
            return s.slot_id;
          } else {
            return s.custom_name;
          }
        },
        c.slot);
    auto got = validate_slot_id(c.slot);
    EXPECT_EQ(got.has_value(), c.valid) << text;
    if (!got) {
      // Each refusal has the same words, whichever rule was broken, so the table cannot tell the
      // rules apart by the error.
      EXPECT_EQ(got.error().to_string(), "invalid doubao clone slot id");
    }
  }
}

// The defaults give a voice that is ready and has model type 5, so a case spells out just the
// value it wants to spoil.
DoubaoClonedVoice ready(DoubaoVoiceSlot slot, std::string speaker,
                        DoubaoVoiceState state = DoubaoVoiceState::Ready,
                        std::uint32_t model_type = 5) {
  return {std::move(slot), std::move(speaker), state, model_type, 1'700'000'000'000};
}

// The order under test is slot, then readiness, then speaker. Readiness takes in the model type: a
// Ready voice with type 4 is refused just like one in training. A prepaid slot must name the
// speaker itself, so S_1 with S_2 fails, while a postpaid name may go with a different speaker.
TEST(DoubaoClonedVoiceCheck, StopsAtTheFirstFailure) {
  // An empty second value means that the voice must pass.
  const std::vector<std::pair<DoubaoClonedVoice, std::string>> cases = {
      {ready(DoubaoPrepaidSlot{"S_1"}, "S_1"), ""},
      {ready(DoubaoPrepaidSlot{"S_1"}, "S_1", DoubaoVoiceState::Active), ""},
      {ready(DoubaoPrepaidSlot{"S_1"}, "S_1", DoubaoVoiceState::Ready, 4),
       "doubao clone is not ready for translation"},
      {ready(DoubaoPrepaidSlot{"S_1"}, "S_1", DoubaoVoiceState::Training),
       "doubao clone is not ready for translation"},
      {ready(DoubaoPrepaidSlot{"S_1"}, "S_1", DoubaoVoiceState::Failed),
       "doubao clone is not ready for translation"},
      {ready(DoubaoPrepaidSlot{"S_1"}, "S_1", DoubaoVoiceState::NotFound),
       "doubao clone is not ready for translation"},
      // The slot is checked before readiness.
      {ready(DoubaoPrepaidSlot{""}, "S_1", DoubaoVoiceState::Training),
       "invalid doubao clone slot id"},
      {ready(DoubaoPrepaidSlot{"S_1"}, "S_2"), "doubao cloned speaker does not match its slot"},
      {ready(DoubaoPostpaidSlot{"VelsorVoice01"}, "S_2"), ""},
      {ready(DoubaoPostpaidSlot{"VelsorVoice01"}, ""), "invalid doubao cloned speaker id"},
      {ready(DoubaoPostpaidSlot{"VelsorVoice01"}, "custom_speaker_id"),
       "invalid doubao cloned speaker id"},
      {ready(DoubaoPostpaidSlot{"VelsorVoice01"}, std::string(257, 's')),
       "invalid doubao cloned speaker id"},
      {ready(DoubaoPostpaidSlot{"VelsorVoice01"}, "S 2"), "invalid doubao cloned speaker id"},
      // Readiness is checked before the speaker id.
      {ready(DoubaoPostpaidSlot{"VelsorVoice01"}, "", DoubaoVoiceState::Training),
       "doubao clone is not ready for translation"},
  };
  for (const auto& [voice, expected] : cases) {
    auto got = validate_cloned_voice(voice);
    if (expected.empty()) {
      // GoogleTest evaluates the streamed part when the expectation fails, so error() is not
      // called on a success here.
      EXPECT_TRUE(got) << voice.speaker_id << ": " << got.error().to_string();
    } else {
      // ASSERT stops the test at this point, because the next line reads an error that must exist.
      ASSERT_FALSE(got) << expected;
      EXPECT_EQ(got.error().to_string(), expected);
    }
  }
}

TEST(DoubaoClonedVoiceResolution, NeedsAModelAndPassesTheCheck) {
  const DoubaoVoiceSlot slot = DoubaoPrepaidSlot{"S_7"};
  // The fourth value, 3, has no counterpart in the resolved voice. The speaker, state, model type
  // and last number are carried over unchanged next to the slot.
  auto resolved =
      resolve_cloned_voice(slot, {"S_7", DoubaoVoiceState::Active, 5, 3, 1'700'000'000'123});
  ASSERT_TRUE(resolved) << resolved.error().to_string();
  EXPECT_EQ(*resolved,
            (DoubaoClonedVoice{slot, "S_7", DoubaoVoiceState::Active, 5, 1'700'000'000'123}));

  // The state is Ready, so the empty model type alone causes this failure, and it has a message of
  // its own instead of the readiness one.
  auto no_model = resolve_cloned_voice(slot, {"S_7", DoubaoVoiceState::Ready, {}, 3, {}});
  ASSERT_FALSE(no_model);
  EXPECT_EQ(no_model.error().to_string(), "doubao voice model is unavailable");

  auto training = resolve_cloned_voice(slot, {"S_7", DoubaoVoiceState::Training, 5, {}, {}});
  ASSERT_FALSE(training);
  EXPECT_EQ(training.error().to_string(), "doubao clone is not ready for translation");

  // The last two values are empty here, yet the error is the speaker mismatch, so their absence
  // does not stop a voice earlier.
  auto other = resolve_cloned_voice(slot, {"S_8", DoubaoVoiceState::Ready, 5, {}, {}});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().to_string(), "doubao cloned speaker does not match its slot");
}

}  // namespace
}  // namespace velsor::providers
