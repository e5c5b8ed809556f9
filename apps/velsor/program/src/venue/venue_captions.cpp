// What the venue controllers run on in the program: each output's caption list (the live
// conversation's pairing and rows, one entry per spoken segment), the real device catalogue,
// audio openings and provider sessions.
#include <memory>
#include <utility>

#include "app/window_text.hpp"
#include "velsor/account/account_jobs.hpp"
#include "velsor/account/managed_node_provider.hpp"
#include "velsor/account/start_slot.hpp"
#include "velsor/conversation/chat.hpp"
#include "velsor/platform/app_folders.hpp"
#include "velsor/start/personal_provider.hpp"
#include "venue/venue_controllers.hpp"

namespace velsor::program {

namespace {

// One output's captions paired into entries of what was said and its translation. Owned by the
// output's transcript task.
class VenueCaptionList final : public venue::CaptionList {
 public:
  VenueCaptionList(std::string source, std::string target)
      : source_(std::move(source)), target_(std::move(target)) {}

  void append(const engine::CaptionEntry& caption) override {
    conversation::append_venue_fragment(
        transcript_, source_, target_, conversation::fragment_of(caption));
  }
  std::size_t size() const override { return transcript_.entries.size(); }
  void drop_front(std::size_t count) override {
    // Every entry of a venue is one segment of the speaking side: segment k is entry k, so the
    // oldest segments go with their entries and the open ones keep their places.
    const std::size_t n = std::min(count, transcript_.entries.size());
    transcript_.entries.erase(transcript_.entries.begin(),
                              transcript_.entries.begin() + static_cast<std::ptrdiff_t>(n));
    for (std::size_t d = 0; d < transcript_.direction_entries.size(); ++d) {
      auto& list = transcript_.direction_entries[d];
      const std::size_t gone = std::min(n, list.size());
      list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(gone));
      for (auto& index : list) index -= std::min(index, n);
      for (auto& ended : transcript_.ended[d]) ended -= std::min<std::uint64_t>(ended, gone);
    }
  }
  Rows rows(bool recent) const override {
    auto all = conversation::rows_from_captions(transcript_.entries, false);
    Rows rows;
    rows.first = recent && all.size() > venue::kRecentRows ? all.size() - venue::kRecentRows : 0;
    for (std::size_t i = rows.first; i < all.size(); ++i) {
      auto& row = all[i];
      rows.rows.push_back({std::move(row.original), std::move(row.translation), row.mine});
      rows.extras.push_back(std::move(row.time));
    }
    return rows;
  }

 private:
  conversation::ChatTranscript transcript_;
  std::string source_;
  std::string target_;
};

}  // namespace

std::unique_ptr<venue::CaptionList> venue_caption_list(const venue::VenueOutputRequest& output) {
  return std::make_unique<VenueCaptionList>(output.source_language.value_or("auto"),
                                            output.target_language);
}

VenuePorts real_venue_ports(const VenueContext& vc, std::shared_ptr<app::UiPoster> poster) {
  VenuePorts ports;
  ports.poster = std::move(poster);
  ports.account_refresh = account::account_refresh_job;
  venue::VenueRunParts parts;
  parts.caption_list = [](std::size_t, const venue::VenueOutputRequest& output) {
    return venue_caption_list(output);
  };
  ports.run = venue::venue_runner(std::move(parts));
  ports.save = settings_saver(vc.settings_store);
  ports.export_dir = platform::app_paths::downloads_dir();
  ports.build_session = [redirect = vc.provider_redirect](const VenueSessionPlan& plan)
      -> Result<std::unique_ptr<TranslationProvider>, EngineError> {
    if (!plan.managed)
      return app::build_personal_provider(plan.kind, plan.keys, plan.options, redirect);
    const account::ManagedPreferences route{plan.managed->first,
                                            plan.managed->second,
                                            std::nullopt,
                                            account::kVenueScene,
                                            Direction::Speak};
    return build_translation_provider(
        plan.kind, plan.keys, account::managed_provider_options(plan.options, route));
  };
  return ports;
}

}  // namespace velsor::program
