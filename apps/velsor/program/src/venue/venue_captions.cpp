// What the venue controllers run on in the program: each output's caption list (the live
// conversation's pairing and rows, one entry per spoken segment), the real device catalogue,
// audio openings and provider sessions.
#include <algorithm>
#include <memory>
#include <utility>

#include "app/window_text.hpp"
#include "velsor/account/account_jobs.hpp"
#include "velsor/account/managed_node_provider.hpp"
#include "velsor/account/start_slot.hpp"
#include "velsor/conversation/chat.hpp"
#include "velsor/platform/app_folders.hpp"
#include "velsor/platform/device_watch.hpp"
#include "velsor/start/personal_provider.hpp"
#include "venue/venue_controllers.hpp"

namespace velsor::program {

namespace {

// One output's captions paired into entries of what was said and its translation, with their
// rows kept beside them: a caption rebuilds only the rows from the entry it changed on, and
// forgetting the oldest entries drops their rows, so that a caption costs the same however long
// the venue has run. Owned by the output's transcript task.
class VenueCaptionList final : public venue::CaptionList {
 public:
  VenueCaptionList(std::string source, std::string target)
      : source_(std::move(source)), target_(std::move(target)) {}

  void append(const engine::CaptionEntry& caption) override {
    const auto changed = conversation::append_venue_fragment(
        transcript_, source_, target_, conversation::fragment_of(caption));
    if (changed) first_stale_ = std::min(first_stale_, *changed);
  }
  std::size_t size() const override { return transcript_.entries.size(); }
  void drop_front(std::size_t count) override {
    const std::size_t n = std::min(count, transcript_.entries.size());
    refresh_rows();
    // Every entry of a venue is one segment of the speaking side: segment k is entry k, so the
    // oldest segments go with their entries and the open ones keep their places.
    transcript_.entries.erase(transcript_.entries.begin(),
                              transcript_.entries.begin() + static_cast<std::ptrdiff_t>(n));
    for (std::size_t d = 0; d < transcript_.direction_entries.size(); ++d) {
      auto& list = transcript_.direction_entries[d];
      const std::size_t gone = std::min(n, list.size());
      list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(gone));
      for (auto& index : list) index -= std::min(index, n);
      for (auto& ended : transcript_.ended[d]) ended -= std::min<std::uint64_t>(ended, gone);
    }
    cache_.drop_front(transcript_.entries, n);
    first_stale_ = transcript_.entries.size();
  }
  Rows rows(bool recent) const override {
    refresh_rows();
    const std::vector<conversation::ChatRow>& all = cache_.rows();
    Rows rows;
    rows.first = recent && all.size() > venue::kRecentRows ? all.size() - venue::kRecentRows : 0;
    rows.rows.reserve(all.size() - rows.first);
    rows.extras.reserve(all.size() - rows.first);
    for (std::size_t i = rows.first; i < all.size(); ++i) {
      const auto& row = all[i];
      rows.rows.push_back({row.original, row.translation, row.mine, row.awaiting_translation});
      rows.extras.push_back(row.time);
    }
    return rows;
  }

 private:
  // Invariant: afterwards the cache holds the rows of every entry as it is now.
  void refresh_rows() const {
    if (first_stale_ < transcript_.entries.size())
      cache_.refresh(transcript_.entries, first_stale_);
    first_stale_ = transcript_.entries.size();
  }

  conversation::ChatTranscript transcript_;
  std::string source_;
  std::string target_;
  mutable conversation::ChatRowCache cache_{conversation::kRowRollbackEntries};
  // The first entry whose rows the cache does not hold as they are now.
  mutable std::size_t first_stale_ = 0;
};

}  // namespace

std::unique_ptr<venue::CaptionList> venue_caption_list(const venue::VenueOutputRequest& output) {
  return std::make_unique<VenueCaptionList>(output.source_language.value_or("auto"),
                                            output.target_language);
}

VenuePorts real_venue_ports(const VenueContext& vc, std::shared_ptr<engine_loop::UiPoster> poster) {
  VenuePorts ports;
  ports.poster = std::move(poster);
  ports.account_refresh = account::account_refresh_job;
  venue::VenueRunParts parts;
  parts.caption_list = [](std::size_t, const venue::VenueOutputRequest& output) {
    return venue_caption_list(output);
  };
  // A connection of its own: the streams' failed with the server, so only a new one can say
  // whether the server is there.
  parts.audio_server_answers = [] { return platform::start_pulse_device_watch([] {}).has_value(); };
  ports.run = venue::venue_runner(std::move(parts));
  ports.save = settings_saver(vc.settings_store);
  ports.export_dir = platform::app_paths::downloads_dir();
  // The program's account service lives as long as the ports; read on the UI thread, as the
  // start that builds the sessions runs there.
  ports.build_session = [redirect = vc.provider_redirect,
                         account = &vc.account](const VenueSessionPlan& plan)
      -> Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError> {
    if (!plan.managed)
      return start::build_personal_provider(plan.kind, plan.keys, plan.options, redirect);
    const account::ManagedPreferences route{plan.managed->first,
                                            plan.managed->second,
                                            std::nullopt,
                                            account::kVenueScene,
                                            Direction::Speak};
    // A venue runs for hours: each reconnection of an output presents the token valid then.
    if (!*account)
      return start::build_proxied_provider(plan.kind, plan.keys, plan.options, route, redirect);
    return start::build_token_renewing_provider(
        **account, plan.kind, plan.keys, plan.options, route, redirect);
  };
  return ports;
}

}  // namespace velsor::program
