#include "velsor/managed-run/channel_healing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velsor::managed_run {
namespace {

// The control and the meeting channel of a run may heal at once: the directions hear the
// healing once, and that the run healed only when both are back; a channel given up ends the
// run, which they never hear as healed.
TEST(ChannelHealing, TheDirectionsHearOneHealingAndItsEndOnceEveryChannelIsBack) {
  enum Step { begin, healed, given_up };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> heard;
  };
  const Case cases[] = {
      {"one channel heals", {begin, healed}, {"healing", "healed"}},
      {"both heal at once", {begin, begin, healed, healed}, {"healing", "healed"}},
      {"one heals, the other later",
       {begin, healed, begin, healed},
       {"healing", "healed", "healing", "healed"}},
      {"one of two is given up", {begin, begin, healed, given_up}, {"healing"}},
      {"given up, then another heals", {begin, given_up, begin, healed}, {"healing"}},
      {"an end without a healing", {healed}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelHealing healing;
    auto [speak_tx, speak_rx] = async::chan::bounded<providers::ProviderEvent>(8);
    auto [listen_tx, listen_rx] = async::chan::bounded<providers::ProviderEvent>(8);
    healing.tell({speak_tx, listen_tx});
    for (Step step : c.steps) {
      if (step == begin) healing.begin();
      if (step != begin) healing.end(step == healed);
    }
    for (auto* heard : {&speak_rx, &listen_rx}) {
      std::vector<std::string> names;
      while (auto event = heard->try_recv()) {
        names.emplace_back(
            providers::provider_notice_name(event->as<providers::ProviderEvent::Notice>().kind));
      }
      EXPECT_EQ(names, c.heard);
    }
  }
}

}  // namespace
}  // namespace velsor::managed_run
