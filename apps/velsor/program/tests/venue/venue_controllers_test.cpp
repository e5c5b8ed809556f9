// The venue page's controllers driven through the real window: a fixed device catalogue, a
// scripted venue run on the real session worker, an archive on disk and a settings store that
// can be told to fail.
#include "venue/venue_controllers.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QVariantMap>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "controller_fixture.hpp"
#include "velsor/account/client_events.hpp"
#include "velsor/app/session_archive.hpp"
#include "velsor/async/channel.hpp"
#include "velsor/async/runtime.hpp"
#include "velsor/async/select.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/catalog/service_names.hpp"
#include "velsor/core/guarded.hpp"
#include "velsor/core/log.hpp"
#include "velsor/core/thread.hpp"
#include "velsor/peers/ws_peer.hpp"
#include "velsor/test/temp_dir.hpp"
#include "velsor/ui/list_model.hpp"
#include "venue_fixture.hpp"

namespace velsor::program {
namespace {

using venue::VenueStage;

using testing::three_speakers;

// A provider that is never connected: the scripted run only counts it.
class IdleProvider final : public providers::TranslationProvider {
 public:
  async::Task<providers::SetupResult> connect(providers::SessionRequest,
                                              providers::EventSender) override {
    co_return std::unexpected(providers::EngineError::network("idle"));
  }
  async::Task<providers::SetupResult> reconnect(providers::SessionRequest,
                                                providers::EventSender) override {
    co_return std::unexpected(providers::EngineError::network("idle"));
  }
  Result<void, providers::EngineError> push_audio(providers::AudioChunk) override { return {}; }
  async::Task<Result<void, providers::EngineError>> send_audio(providers::AudioChunk) override {
    co_return Result<void, providers::EngineError>{};
  }
  void request_stop() override {}
};

// What the scripted run saw and how it ends: live with one caption row per output until it is
// stopped, or failed at once with `failure`.
struct RunScript {
  std::mutex mutex;
  std::vector<std::string> speakers;
  std::vector<std::string> targets;
  std::string capture;
  int runs = 0;
  std::optional<venue::VenueFailure> failure;
  // The account side the last request carried.
  account::client_events::SharedContext attempt;
  bool reports_events = false;
  std::optional<account::RunContext> run_context;
  // Whether the request came with a managed start, and which outputs came with a session.
  bool managed = false;
  std::vector<bool> sessions;
  // The live run's status and generation, for a test that writes what its outputs report.
  std::shared_ptr<venue::VenueStatusCell> status;
  std::uint64_t generation = 0;
  // Raised: the live run ends on its own, as when its outputs are all gone.
  std::pair<async::watch::Sender<bool>, async::watch::Receiver<bool>> ending =
      async::watch::channel(false);
};

// Runs what the venue's account check posts when the test ticks; any thread may post.
class LockedPoster final : public engine_loop::UiPoster {
 public:
  bool post(std::move_only_function<void()> fn) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
    return true;
  }
  void run_all() {
    std::vector<std::move_only_function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      jobs = std::move(posted_);
      posted_.clear();
    }
    for (auto& job : jobs) job();
  }

 private:
  std::mutex mutex_;
  std::vector<std::move_only_function<void()>> posted_;
};

// Whether a venue account check's thread is still alive.
bool account_check_running() {
  const auto names = live_thread_names();
  return std::find(names.begin(), names.end(), "velsor-venue-account") != names.end();
}

venue::VenueRun scripted_run(std::shared_ptr<RunScript> script) {
  return [script](std::unique_ptr<venue::VenueStartRequest> request,
                  std::uint64_t generation,
                  engine::StopReader stop,
                  venue::VenueContext context) -> async::Task<venue::VenueRunResult> {
    std::optional<venue::VenueFailure> failure;
    async::watch::Receiver<bool> ending = script->ending.second;
    {
      std::lock_guard lock(script->mutex);
      ++script->runs;
      script->capture = request->capture_device;
      script->attempt = request->client_event_attempt;
      script->reports_events = request->client_events != nullptr;
      script->run_context = request->run_context;
      script->managed = request->managed != nullptr;
      script->sessions.clear();
      for (const auto& output : request->outputs)
        script->sessions.push_back(output.session != nullptr);
      script->speakers.clear();
      script->targets.clear();
      for (const auto& output : request->outputs) {
        script->speakers.push_back(output.speaker);
        script->targets.push_back(output.target_language);
      }
      failure = script->failure;
      script->status = context.status;
      script->generation = generation;
    }
    if (failure) co_return std::unexpected(*failure);
    (void)context.publish_outputs(generation, {context.main_playback});
    auto rows = std::make_shared<const std::vector<venue::TranscriptRow>>(
        std::vector<venue::TranscriptRow>{{"早上好", "Good morning", true}});
    auto times =
        std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"09:30:01"});
    (void)context.status->publish_output_rows(generation, 0, rows, times, rows);
    (void)context.status->mark_live(generation);
    (void)context.status->enter_live(generation);
    while (!stop.borrow() && !ending.borrow()) {
      auto changed =
          async::select(async::Order::biased, async::changed(stop), async::changed(ending));
      (void)co_await std::move(changed);
    }
    co_return venue::VenueRunEnd{stop.borrow()};
  };
}

// A start the venue refuses: what makes it refused, and the notice the page shows for it.
struct RefusedStart {
  const char* name;
  std::function<void()> arrange;
  texts::NoticeKind notice;
};

class VenueControllers : public testing::ControllerMachine {
 protected:
  void SetUp() override {
    auto opened = app::SessionArchive::open(dir.path() / "sessions");
    ASSERT_TRUE(opened.has_value());
    p.history = std::make_shared<Guarded<app::SessionArchive>>(std::move(*opened));
    testing::sign_in_for_venue(p, window, dir.path(), true);
    p.effective_keys->lock()->doubao = "doubao-key";
  }

  // Every venue account check a test started ends with it.
  void TearDown() override {
    if (p.venue) p.venue->account_check.reset();
    EXPECT_TRUE(testing::venue_wait([] { return !account_check_running(); }));
    // The catalogue thread reads `catalog`, a member of this fixture, which goes before the
    // program of the base fixture: the venue and its threads go first.
    p.venue.reset();
  }

  VenuePorts ports() {
    VenuePorts ports;
    ports.catalog = testing::sources_of(catalog);
    ports.run = scripted_run(script);
    ports.save = store.saver();
    ports.export_dir = downloads.path();
    ports.build_session = [this](const VenueSessionPlan& plan)
        -> Result<std::unique_ptr<providers::TranslationProvider>, providers::EngineError> {
      plans.push_back(plan);
      if (session_failure)
        return std::unexpected(providers::EngineError::protocol(*session_failure));
      return std::make_unique<IdleProvider>();
    };
    ports.managed_start = [this](start::VenueManagedInputs in)
        -> Result<start::VenueManagedStart, providers::EngineError> {
      managed_inputs.push_back(in);
      in.installation = &installation;
      auto made = start::make_venue_managed_start(std::move(in));
      if (made) {
        made->release = [release = std::move(made->release), this] {
          ++live_run_releases;
          release();
        };
      }
      return made;
    };
    ports.poster = poster;
    ports.account_check_period = account_check_period;
    ports.account_refresh =
        [this](account::AccountService) -> async::Task<account::AccountResult<api::Profile>> {
      account::AccountResult<api::Profile> read = account_read();
      co_return read;
    };
    return ports;
  }

  // Installs the controllers and waits for the first catalogue to reach the page.
  void install() {
    install_venue(venue_context(p), window, ports());
    ASSERT_TRUE(p.venue);
    ASSERT_TRUE(testing::venue_wait([&] {
      tick();
      return p.venue->view.catalog.outputs.size() == catalog.outputs.size();
    }));
  }

  void tick() {
    poster->run_all();
    venue_status_tick(venue_context(p), window);
  }

  bool wait_stage(VenueStage stage) {
    return testing::venue_wait([&] {
      tick();
      return p.venue->worker->status_snapshot().stage == stage;
    });
  }

  // Waits for the `runs`-th run to have failed: this start's own failure, not the last one's.
  bool wait_run_failed(int runs) {
    return testing::venue_wait([&] {
      tick();
      std::lock_guard lock(script->mutex);
      return script->runs == runs && p.venue->worker->status_snapshot().stage == VenueStage::Failed;
    });
  }

  void set_venue(const app::VenueSettings& venue) {
    p.settings->lock()->venue = venue;
    tick();
  }

  std::string record_text() const { return window.get_venue_record_text().toStdString(); }
  // What the page says after the next tick, where a refused start's words are drawn.
  texts::Notice page_says() {
    tick();
    return window.shown_venue_record_text();
  }

  // From here on the starts' client events land in a queue the test reads, instead of going to
  // an uploader.
  void catch_client_events() {
    auto [tx, rx] = async::chan::bounded<account::client_events::QueuedClientEvent>(
        account::client_events::kQueueCapacity);
    auto s = p.account->state()->lock();
    s->client_events_enabled = true;
    s->client_event_queue =
        std::make_shared<account::client_events::QueueSlot>(account::client_events::QueueSlot{tx});
    client_events.emplace(std::move(rx));
  }
  // How many start attempts were opened since the last call.
  int attempts_opened() {
    int opened = 0;
    while (auto got = client_events->try_recv())
      if (got->event.kind == api::ClientEventName::start_requested) ++opened;
    return opened;
  }
  app::VenueSettings venue() { return p.settings->lock()->venue; }

  app::VenueSettings three_outputs() {
    app::VenueSettings v;
    v.output = "uid:spk-1";
    v.multi_output = true;
    v.additional_outputs = {{"uid:spk-2", "en"}, {"uid:spk-3", "en"}};
    return v;
  }

  venue::DeviceCatalog catalog = three_speakers();
  std::shared_ptr<RunScript> script = std::make_shared<RunScript>();
  std::optional<account::client_events::QueueReceiver> client_events;
  std::vector<VenueSessionPlan> plans;
  std::optional<std::string> session_failure;
  std::shared_ptr<LockedPoster> poster = std::make_shared<LockedPoster>();
  std::vector<start::VenueManagedInputs> managed_inputs;
  // The RTC installation the managed starts see: none installed unless a test says so.
  app::InstallationCell installation;
  int live_run_releases = 0;
  async::Duration account_check_period = std::chrono::milliseconds(1);
  // What the venue's account check reads; read on the check's thread.
  Guarded<account::AccountResult<api::Profile>> account_read_result{api::Profile{}};
  account::AccountResult<api::Profile> account_read() { return *account_read_result.lock(); }
  velsor::test::TempDir dir;
  velsor::test::TempDir downloads;
};

// ---- Validation ----

// The rows of an output's caption list as a list queried only now would give them.
struct ListRows {
  venue::CaptionList::Rows all;
  venue::CaptionList::Rows recent;
};
ListRows rows_of(const venue::CaptionList& list) {
  return {list.rows(false), list.rows(true)};
}
void expect_same_rows(const ListRows& got, const ListRows& want, const std::string& where) {
  EXPECT_EQ(got.all.rows, want.all.rows) << where;
  EXPECT_EQ(got.all.extras.size(), want.all.extras.size()) << where;
  EXPECT_EQ(got.recent.rows, want.recent.rows) << where;
  EXPECT_EQ(got.recent.first, want.recent.first) << where;
}

TEST(VenueCaptionRows, AListAskedAfterEveryCaptionShowsTheRowsOfOneAskedOnlyNow) {
  venue::VenueOutputRequest output;
  output.source_language = "zh";
  output.target_language = "en";
  using engine::CaptionEntry;
  const std::string long_text(30, 'a');
  // What was said and its translation, partial and final, some joining the row before them and
  // some too long for one row; "trim" forgets the oldest entries as the collector does.
  const std::vector<std::variant<CaptionEntry, std::size_t>> steps = {
      CaptionEntry{Direction::Speak, "你好", false, provider_wire::CaptionKind::fragment},
      CaptionEntry{Direction::Speak, "hello", true, provider_wire::CaptionKind::fragment},
      CaptionEntry{Direction::Speak, "你好，朋友", false, provider_wire::CaptionKind::snapshot},
      CaptionEntry{Direction::Speak, "hello friend", true, provider_wire::CaptionKind::completed},
      CaptionEntry{Direction::Speak, "你好，朋友。", false, provider_wire::CaptionKind::completed},
      CaptionEntry{Direction::Speak, "short", true, provider_wire::CaptionKind::completed},
      CaptionEntry{Direction::Speak, "and more", true, provider_wire::CaptionKind::completed},
      CaptionEntry{Direction::Speak,
                   long_text + " " + long_text + " " + long_text,
                   true,
                   provider_wire::CaptionKind::completed},
      CaptionEntry{Direction::Speak, "再见", false, provider_wire::CaptionKind::completed},
      std::size_t{2},
      CaptionEntry{Direction::Speak, "bye.", true, provider_wire::CaptionKind::completed},
      CaptionEntry{Direction::Speak, "one", true, provider_wire::CaptionKind::fragment},
      std::size_t{1},
      CaptionEntry{Direction::Speak, "one two.", true, provider_wire::CaptionKind::completed},
  };
  auto asked_each_time = venue_caption_list(output);
  for (std::size_t n = 0; n < steps.size(); ++n) {
    if (const auto* caption = std::get_if<CaptionEntry>(&steps[n])) {
      asked_each_time->append(*caption);
    } else {
      asked_each_time->drop_front(std::get<std::size_t>(steps[n]));
    }
    auto asked_now = venue_caption_list(output);
    for (std::size_t i = 0; i <= n; ++i) {
      if (const auto* caption = std::get_if<CaptionEntry>(&steps[i])) {
        asked_now->append(*caption);
      } else {
        asked_now->drop_front(std::get<std::size_t>(steps[i]));
      }
    }
    expect_same_rows(rows_of(*asked_each_time), rows_of(*asked_now), "step " + std::to_string(n));
  }
  EXPECT_FALSE(rows_of(*asked_each_time).all.rows.empty());
}

TEST(VenueCaptionRows, ASentenceAwaitsItsTranslationOnlyUntilItComes) {
  venue::VenueOutputRequest output;
  output.source_language = "zh";
  output.target_language = "en";
  using engine::CaptionEntry;
  auto list = venue_caption_list(output);
  list->append(
      CaptionEntry{Direction::Speak, "你好。", false, provider_wire::CaptionKind::completed});
  ASSERT_EQ(list->rows(true).rows.size(), 1U);
  EXPECT_TRUE(list->rows(true).rows[0].awaiting_translation);
  list->append(
      CaptionEntry{Direction::Speak, "Hello.", true, provider_wire::CaptionKind::completed});
  ASSERT_EQ(list->rows(true).rows.size(), 1U);
  EXPECT_FALSE(list->rows(true).rows[0].awaiting_translation);
}

TEST(VenueValidation, TheFirstProblemOfTheVenueIsItsNotice) {
  using texts::Notice;
  using texts::NoticeKind;
  struct Case {
    const char* name;
    std::function<void(app::VenueSettings&, venue::DeviceCatalog&, providers::ProviderCredentials&)>
        change;
    bool managed;
    std::optional<audio::ControlFailure> catalog_error;
    int workspace_state;
    std::optional<Notice> want;
  };
  const Case cases[] = {
      {"default venue", [](auto&, auto&, auto&) {}, false, std::nullopt, 0, std::nullopt},
      {"catalogue failed",
       [](auto&, auto&, auto&) {},
       false,
       audio::ControlFailure{audio::ControlFailure::Kind::not_answering, ""},
       0,
       Notice(NoticeKind::audio_server_not_answering)},
      {"no capture device",
       [](auto&, venue::DeviceCatalog& c, auto&) { c.inputs.clear(); },
       false,
       std::nullopt,
       0,
       Notice(NoticeKind::venue_no_capture)},
      {"multi-output with only output 1",
       [](app::VenueSettings& v, auto&, auto&) { v.multi_output = true; },
       false,
       std::nullopt,
       0,
       Notice(NoticeKind::venue_output_count)},
      {"33 outputs",
       [](app::VenueSettings& v, auto&, auto&) {
         v.multi_output = true;
         v.additional_outputs.assign(32, {"uid:spk-2", "en"});
       },
       false,
       std::nullopt,
       0,
       Notice(NoticeKind::venue_output_count)},
      {"output 2 on an unplugged speaker",
       [](app::VenueSettings& v, auto&, auto&) {
         v.multi_output = true;
         v.additional_outputs = {{"uid:gone", "en"}};
       },
       false,
       std::nullopt,
       0,
       Notice(NoticeKind::venue_output_speaker, {std::size_t{2}})},
      {"outputs 1 and 3 on one speaker",
       [](app::VenueSettings& v, auto&, auto&) {
         v.output = "uid:spk-1";
         v.multi_output = true;
         v.additional_outputs = {{"uid:spk-2", "en"}, {"uid:spk-1", "en"}};
       },
       false,
       std::nullopt,
       0,
       Notice(NoticeKind::venue_speakers_shared)},
      {"the default speaker is output 2's too",
       [](app::VenueSettings& v, auto&, auto&) {
         v.multi_output = true;
         v.additional_outputs = {{"uid:spk-1", "en"}};
       },
       false,
       std::nullopt,
       0,
       Notice(NoticeKind::venue_speakers_shared)},
      {"a key of spaces",
       [](auto&, auto&, providers::ProviderCredentials& k) { k.doubao = "  "; },
       false,
       std::nullopt,
       0,
       Notice(NoticeKind::venue_no_key)},
      {"the managed service needs no key",
       [](auto&, auto&, providers::ProviderCredentials& k) { k.doubao.reset(); },
       true,
       std::nullopt,
       0,
       std::nullopt},
      {"gemini runs as Doubao and needs Doubao's key",
       [](app::VenueSettings& v, auto&, providers::ProviderCredentials& k) {
         v.provider = provider_wire::ProviderKind::GeminiLiveTranslate;
         k.gemini = "gemini-key";
         k.doubao.reset();
       },
       false,
       std::nullopt,
       0,
       Notice(NoticeKind::venue_no_key)},
      {"qwen with a workspace entry refused",
       [](app::VenueSettings& v, auto&, providers::ProviderCredentials& k) {
         v.provider = provider_wire::ProviderKind::QwenLiveTranslate;
         k.dashscope = "qwen-key";
       },
       false,
       std::nullopt,
       1,
       Notice(NoticeKind::venue_workspace)},
      {"a voice the provider cannot take is its own notice, not its log words",
       [](app::VenueSettings& v, auto&, providers::ProviderCredentials& k) {
         v.provider = provider_wire::ProviderKind::QwenLiveTranslate;
         v.qwen_realtime_clone = true;
         v.selected_qwen_clone = "saved-voice";
         k.dashscope = "qwen-key";
       },
       false,
       std::nullopt,
       0,
       Notice(NoticeKind::qwen_voice_modes_combined)},
  };
  for (const Case& c : cases) {
    app::VenueSettings venue;
    venue::DeviceCatalog catalog = three_speakers();
    providers::ProviderCredentials keys;
    keys.doubao = "doubao-key";
    c.change(venue, catalog, keys);
    const app::Settings settings;
    const auto problem = validate_venue(
        {venue, settings, keys, catalog, c.catalog_error, c.managed, c.workspace_state});
    EXPECT_EQ(problem, c.want) << c.name;
  }
  // What the page says of the outputs, in both languages; an unplugged speaker's with the
  // output's number.
  struct Said {
    const char* name;
    std::vector<app::VenueOutputSettings> outputs;
    const char* chinese;
    const char* english;
  };
  const Said said[] = {
      {"output 2 on an unplugged speaker",
       {{"uid:gone", "en"}},
       "输出 2：请选择可用的播报扬声器",
       "Output 2: select an available speaker"},
      {"output 2 on output 1's speaker",
       {{"uid:spk-1", "en"}},
       "每路输出请选择不同的播报扬声器",
       "Each output needs a different speaker"},
  };
  for (const Said& s : said) {
    app::VenueSettings venue;
    venue.multi_output = true;
    venue.additional_outputs = s.outputs;
    const Notice problem = validate_venue_outputs(venue, three_speakers()).error();
    EXPECT_EQ(texts::render(problem, false), s.chinese) << s.name;
    EXPECT_EQ(texts::render(problem, true), s.english) << s.name;
  }
}

TEST(VenueValidation, AnOutputRowOffersOnlySpeakersNoOtherOutputUses) {
  app::VenueSettings venue;
  venue.output = "uid:spk-1";
  venue.multi_output = true;
  venue.additional_outputs = {{"uid:spk-2", "en"}, {"", "en"}};
  auto ids = [](const std::vector<pickers::DeviceOption>& options) {
    std::vector<std::string> out;
    for (const auto& o : options) out.push_back(o.id);
    return out;
  };
  // Row 1 keeps its own speaker; speaker 1 (output 1, also the default) is gone.
  EXPECT_EQ(ids(venue_row_speaker_options(venue, 0, three_speakers(), true)),
            (std::vector<std::string>{"uid:spk-2", "uid:spk-3"}));
  EXPECT_EQ(ids(venue_row_speaker_options(venue, 1, three_speakers(), true)),
            (std::vector<std::string>{"uid:spk-3", ""}));
  // With every speaker taken, the empty choice asks for another speaker.
  auto two = three_speakers();
  two.outputs.pop_back();
  const auto options = venue_row_speaker_options(venue, 1, two, true);
  ASSERT_EQ(ids(options), (std::vector<std::string>{""}));
  EXPECT_EQ(options.back().label, "Connect another speaker");
}

TEST(VenueValidation, OnlyADoubaoVenueBetweenChineseAndEnglishSwaps) {
  struct Case {
    std::string provider, source, target;
    std::optional<std::pair<std::string, std::string>> want;
  } cases[] = {
      {"doubao", "zh", "en", std::pair<std::string, std::string>{"en", "zh"}},
      {"doubao", "en", "zh", std::pair<std::string, std::string>{"zh", "en"}},
      {"openai", "zh", "en", std::pair<std::string, std::string>{"en", "zh"}},
      {"qwen", "zh", "en", std::nullopt},
  };
  for (const Case& c : cases) {
    app::VenueSettings venue;
    venue.provider = *provider_wire::provider_of_key(c.provider);
    venue.source_language = c.source;
    venue.target_language = c.target;
    EXPECT_EQ(venue_swap_available(venue), c.want) << c.provider << " " << c.source;
  }
}

// ---- The page ----

// A venue whose catalogue thread the system refuses has no page to offer: the window says why in
// its language, and nothing of the venue is installed.
TEST_F(VenueControllers, AVenueWhoseWorkerThreadIsRefusedSaysWhy) {
  VenuePorts refused = ports();
  refused.start_catalog = [](venue::CatalogSources) {
    return Result<venue::CatalogWorker, ThreadRefusal>(
        std::unexpected(ThreadRefusal{EAGAIN, "Resource temporarily unavailable"}));
  };
  install_venue(venue_context(p), window, std::move(refused));
  EXPECT_FALSE(p.venue);
  EXPECT_EQ(window.get_status_notice().toStdString(),
            "无法启动后台任务：系统允许的线程或进程数已用完，请关闭一些程序后重试");
  window.set_english_ui(true);
  EXPECT_EQ(window.get_status_notice().toStdString(),
            "Could not start a background task: The system's limit on threads and processes has "
            "been reached; close some programs and try again");
}

TEST_F(VenueControllers, ThePageShowsTheEffectiveServiceAndTheOutputRows) {
  install();
  app::VenueSettings v = three_outputs();
  v.provider = provider_wire::ProviderKind::OpenAiTranslate;  // a service a venue cannot run on:
                                                              // shown as Doubao
  set_venue(v);
  EXPECT_EQ(window.get_venue_service_index(), 0);
  EXPECT_EQ(window.venue_languages_model()->rows().size(), 1);  // Chinese into English only
  EXPECT_EQ(window.get_venue_speaker_index(), 1);               // after the system default
  EXPECT_TRUE(window.get_venue_capture_found());
  EXPECT_TRUE(window.get_venue_outputs_valid());
  const auto rows = window.venue_service_rows_model()->rows();
  ASSERT_EQ(rows.size(), 2);
  const auto row = rows[1].toMap();
  // Output 3's row: speaker 3 (its own) and the empty choice; English is the only target.
  EXPECT_EQ(row.value("speaker_options").toList().size(), 1);
  EXPECT_EQ(row.value("speaker_index").toInt(), 0);
  EXPECT_EQ(row.value("speaker_prompt").toString(), QString());
  EXPECT_EQ(row.value("language_index").toInt(), 0);

  // A row without a speaker lists only the speakers it can take (in their places) and says
  // what is wanted instead of offering the empty choice as one; with every speaker taken it
  // asks for another speaker.
  window.set_english_ui(true);
  v.additional_outputs = {{"uid:spk-2", "en"}, {"", "en"}};
  set_venue(v);
  const auto unchosen = window.venue_service_rows_model()->rows()[1].toMap();
  EXPECT_EQ(unchosen.value("speaker_options").toStringList(), QStringList{"Speaker 3"});
  // Each row is named by its speaker's saved value, one for one: an open list keeps the
  // keyboard's row on its speaker by them.
  EXPECT_EQ(unchosen.value("speaker_keys").toStringList(), QStringList{"uid:spk-3"});
  EXPECT_EQ(unchosen.value("speaker_index").toInt(), -1);
  EXPECT_EQ(unchosen.value("speaker_prompt").toString(), QStringLiteral("Select a device"));
  v.additional_outputs = {{"uid:spk-2", "en"}, {"uid:spk-3", "en"}, {"", "en"}};
  set_venue(v);
  const auto none_left = window.venue_service_rows_model()->rows()[2].toMap();
  EXPECT_TRUE(none_left.value("speaker_options").toList().isEmpty());
  EXPECT_EQ(none_left.value("speaker_prompt").toString(),
            QStringLiteral("Connect another speaker"));
}

// The page's labels written by the program switch language with the window's own texts, not at
// the next status tick: no frame draws the page in two languages. Nothing ticks here by hand.
TEST_F(VenueControllers, ALanguageSwitchRelabelsThePageAtOnce) {
  install();
  window.set_current_page(ui::WindowPage::Venue);
  const auto targets = [&] {
    return QVariant(window.venue_languages_model()->rows()).toStringList();
  };
  EXPECT_EQ(targets(), QStringList{QStringLiteral("英语")});
  window.set_english_ui(true);
  EXPECT_EQ(targets(), QStringList{QStringLiteral("English")});
  window.set_english_ui(false);
  EXPECT_EQ(targets(), QStringList{QStringLiteral("英语")});
}

// A device that went away (unplugged, or its server's node removed) leaves the person's choice
// as it was: its row says the device is missing, by the name it was listed with (all of them
// with the audio server away), the venue cannot start on it, and the row names it again once it
// is back. The capture row and every speaker row keep to one rule.
TEST_F(VenueControllers, ARowWhoseDeviceWentSaysSoUntilItIsBack) {
  window.set_english_ui(true);
  app::Settings settings;
  settings.venue = three_outputs();
  settings.venue.input = "uid:mic-a";
  const app::VenueSettings chosen = settings.venue;
  auto capture_shown = [&] {
    const auto rows = window.venue_capture_devices_model()->rows();
    const int at = window.get_venue_capture_index();
    return at >= 0 && at < rows.size() ? rows[at].toString().toStdString() : std::string("-");
  };
  auto speaker_shown = [&](int row) {
    const auto map = window.venue_service_rows_model()->rows()[row].toMap();
    const auto options = map.value("speaker_options").toList();
    const int at = map.value("speaker_index").toInt();
    return at >= 0 && at < options.size() ? options[at].toString().toStdString()
                                          : map.value("speaker_prompt").toString().toStdString();
  };
  auto main_speaker_shown = [&] {
    const auto rows = window.venue_speaker_devices_model()->rows();
    const int at = window.get_venue_speaker_index();
    return at >= 0 && at < rows.size() ? rows[at].toString().toStdString() : std::string("-");
  };

  struct Case {
    std::string what;
    // What the catalogue lists now.
    venue::DeviceCatalog catalog;
    std::string capture, speaker_1, speaker_2, speaker_3;
    bool capture_found, outputs_valid;
    // Which outputs' speakers the page marks as there, output 1 first.
    std::vector<bool> speakers_found = {true, true, true};
  };
  auto speakers_found = [&] {
    std::vector<bool> found{window.get_venue_speaker_found()};
    for (const QVariant& row : window.venue_service_rows_model()->rows())
      found.push_back(row.toMap().value("speaker_found").toBool());
    return found;
  };
  venue::DeviceCatalog mic_gone = three_speakers();
  // What the audio server offers in the microphone's place: a source the person never chose.
  mic_gone.inputs = {testing::venue_device("null-in", "Null Input")};
  mic_gone.default_microphone = "null-in";
  auto without_speaker = [](std::size_t at) {
    venue::DeviceCatalog catalog = three_speakers();
    catalog.outputs.erase(catalog.outputs.begin() + static_cast<std::ptrdiff_t>(at));
    return catalog;
  };
  // Every device there: what the rows show before anything goes and once it is back.
  auto all_there = [](std::string what) {
    return Case{std::move(what),
                three_speakers(),
                "Mic A",
                "Speaker 1",
                "Speaker 2",
                "Speaker 3",
                true,
                true};
  };
  const std::vector<Case> cases = {
      all_there("all there"),
      {"microphone gone",
       mic_gone,
       "Device disconnected · Mic A",
       "Speaker 1",
       "Speaker 2",
       "Speaker 3",
       false,
       true},
      all_there("microphone back"),
      {"speaker 1 gone",
       without_speaker(0),
       "Mic A",
       "Device disconnected · Speaker 1",
       "Speaker 2",
       "Speaker 3",
       true,
       false,
       {false, true, true}},
      all_there("speaker 1 back"),
      {"speaker 2 gone",
       without_speaker(1),
       "Mic A",
       "Speaker 1",
       "Device disconnected · Speaker 2",
       "Speaker 3",
       true,
       false,
       {true, false, true}},
      all_there("speaker 2 back"),
      {"speaker 3 gone",
       without_speaker(2),
       "Mic A",
       "Speaker 1",
       "Speaker 2",
       "Device disconnected · Speaker 3",
       true,
       false,
       {true, true, false}},
      all_there("speaker 3 back"),
      {"the audio server away",
       venue::DeviceCatalog{},
       "Device disconnected · Mic A",
       "Device disconnected · Speaker 1",
       "Device disconnected · Speaker 2",
       "Device disconnected · Speaker 3",
       false,
       false,
       {false, false, false}},
      all_there("the audio server back"),
  };
  VenueView view;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view.catalog = c.catalog;
    refresh_venue_view(window, view, settings, false);
    EXPECT_EQ(capture_shown(), c.capture);
    EXPECT_EQ(main_speaker_shown(), c.speaker_1);
    EXPECT_EQ(speaker_shown(0), c.speaker_2);
    EXPECT_EQ(speaker_shown(1), c.speaker_3);
    EXPECT_EQ(window.get_venue_capture_found(), c.capture_found);
    EXPECT_EQ(window.get_venue_outputs_valid(), c.outputs_valid);
    EXPECT_EQ(speakers_found(), c.speakers_found);
    // The row names no device but the chosen one.
    EXPECT_EQ(window.get_venue_capture_label().toStdString(), c.capture_found ? "Mic A" : "");
    EXPECT_EQ(settings.venue, chosen);
  }
}

// The capture and speaker lists say which rows came and went when the catalogue's next pass
// finds a device pulled out or plugged in again beside the others, rather than starting over:
// an open picker keeps the keyboard's row on its device by it.
TEST_F(VenueControllers, TheDeviceListsSayWhichRowsCameAndWent) {
  struct Case {
    const char* list;
    ui::ListModel* model;
    std::function<void(venue::DeviceCatalog&)> plug_in_another;
    QString gone;
  };
  const std::vector<Case> cases{
      {"microphones",
       window.venue_capture_devices_model(),
       [](venue::DeviceCatalog& c) {
         c.inputs.insert(c.inputs.begin(), testing::venue_device("mic-b", "Mic B"));
       },
       "Mic B"},
      {"speakers",
       window.venue_speaker_devices_model(),
       [](venue::DeviceCatalog& c) {
         c.outputs.insert(c.outputs.begin() + 1, testing::venue_device("spk-4", "Speaker 4"));
       },
       "Speaker 4"},
  };
  app::Settings settings;
  settings.venue = three_outputs();
  VenueView view;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    venue::DeviceCatalog with_it = three_speakers();
    c.plug_in_another(with_it);
    view.catalog = with_it;
    refresh_venue_view(window, view, settings, false);
    const int row = static_cast<int>(c.model->rows().indexOf(c.gone));
    ASSERT_GE(row, 0);
    QSignalSpy removed(c.model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(c.model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(c.model, &QAbstractItemModel::modelReset);

    view.catalog = three_speakers();
    refresh_venue_view(window, view, settings, false);
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][1].toInt(), row);
    EXPECT_EQ(removed[0][2].toInt(), row);

    view.catalog = with_it;
    refresh_venue_view(window, view, settings, false);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), row);
    EXPECT_EQ(inserted[0][2].toInt(), row);
    EXPECT_EQ(reset.size(), 0);
  }
}

TEST_F(VenueControllers, TheOutputsEditorChangesOnlyWhatItMay) {
  install();
  window.set_english_ui(true);
  struct Case {
    const char* name;
    app::VenueSettings before;
    std::function<void(ui::AppWindow&)> act;
    bool saved;
    std::vector<app::VenueOutputSettings> after;
    bool multi;
    texts::NoticeKind notice;
  };
  using texts::NoticeKind;
  app::VenueSettings single;
  single.output = "uid:spk-1";
  app::VenueSettings one_extra = single;
  one_extra.multi_output = true;
  one_extra.additional_outputs = {{"uid:spk-2", "en"}};
  // Speaker 1 is output 1's: the row lists speakers 2 and 3, then the empty choice.
  app::VenueSettings one_extra_unset = one_extra;
  one_extra_unset.additional_outputs = {{"", "en"}};
  app::VenueSettings full = single;
  full.multi_output = true;
  full.additional_outputs.assign(31, {"", "en"});
  const Case cases[] = {
      {"multi-output on adds the first free speaker",
       single,
       [](auto& w) { w.invoke_venue_multi_output_changed(true); },
       true,
       {{"uid:spk-2", "en"}},
       true,
       NoticeKind::none},
      {"a 32nd output is refused",
       full,
       [](auto& w) { w.invoke_add_venue_output(); },
       false,
       full.additional_outputs,
       true,
       NoticeKind::venue_too_many_outputs},
      {"removing the last row ends multi-output",
       one_extra,
       [](auto& w) { w.invoke_remove_venue_output(0); },
       true,
       {},
       false,
       NoticeKind::none},
      {"removing a row that does not exist",
       one_extra,
       [](auto& w) { w.invoke_remove_venue_output(1); },
       false,
       {{"uid:spk-2", "en"}},
       true,
       NoticeKind::none},
      {"a row's speaker from its own list",
       one_extra,
       [](auto& w) { w.invoke_venue_output_changed(0, 1, 1); },
       true,
       {{"uid:spk-3", "en"}},
       true,
       NoticeKind::none},
      {"a field the rows do not have",
       one_extra,
       [](auto& w) { w.invoke_venue_output_changed(0, 2, 0); },
       false,
       {{"uid:spk-2", "en"}},
       true,
       NoticeKind::none},
      {"the empty choice is no speaker to choose",
       one_extra_unset,
       [](auto& w) { w.invoke_venue_output_changed(0, 1, 2); },
       false,
       {{"", "en"}},
       true,
       NoticeKind::none},
      {"an option beyond the list",
       one_extra,
       [](auto& w) { w.invoke_venue_output_changed(0, 4, 5); },
       false,
       {{"uid:spk-2", "en"}},
       true,
       NoticeKind::none},
  };
  for (const Case& c : cases) {
    set_venue(c.before);
    p.venue->view.notice = {};
    store.saved.clear();
    window.show_status_notice(
        Notice(NoticeKind::settings_save_failed, {texts::verbatim_notice("ro")}));
    c.act(window);
    EXPECT_EQ(store.saved.size(), c.saved ? 1U : 0U) << c.name;
    // Only a save that wrote the file takes an earlier refusal's word down.
    EXPECT_EQ(window.shown_status_notice().kind(),
              c.saved ? NoticeKind::none : NoticeKind::settings_save_failed)
        << c.name;
    EXPECT_EQ(venue().additional_outputs, c.after) << c.name;
    EXPECT_EQ(venue().multi_output, c.multi) << c.name;
    EXPECT_EQ(p.venue->view.notice.kind(), c.notice) << c.name;
  }

  // A save that fails keeps the settings and says why.
  set_venue(single);
  store.failure = "disk full";
  window.invoke_venue_multi_output_changed(true);
  EXPECT_FALSE(venue().multi_output);
  tick();
  EXPECT_EQ(record_text(),
            "Could not save venue configuration: Could not write "
            "/home/u/.config/velsor/settings.toml: The disk is full");
}

// A speaker chosen for one output changes what the other rows offer, yet the outputs stay the
// same ones: every row is edited where it stands, so the window keeps each row's card and the
// field the keyboard chose from. Only a row added or removed changes the rows' count.
TEST_F(VenueControllers, AChoiceInOneRowEditsTheRowsWhereTheyStand) {
  install();
  window.set_english_ui(true);
  app::VenueSettings v;
  v.output = "uid:spk-1";
  v.multi_output = true;
  v.additional_outputs = {{"uid:spk-2", "en"}, {"", "en"}};
  set_venue(v);
  ui::ListModel& rows = *window.venue_service_rows_model();
  ASSERT_EQ(rows.count(), 2);
  int rebuilt = 0;
  int edited = 0;
  QObject::connect(&rows, &QAbstractItemModel::modelReset, [&] { ++rebuilt; });
  QObject::connect(&rows, &QAbstractItemModel::rowsRemoved, [&] { ++rebuilt; });
  QObject::connect(&rows, &QAbstractItemModel::dataChanged, [&] { ++edited; });
  const auto speakers_of = [&](int row) {
    return rows.rows()[row].toMap().value("speaker_options").toStringList();
  };
  ASSERT_EQ(speakers_of(0), (QStringList{"Speaker 2", "Speaker 3"}));

  // Output 3 takes speaker 3, the one choice its row lists: output 2 no longer offers it.
  window.invoke_venue_output_changed(1, 1, 0);
  tick();
  EXPECT_EQ(venue().additional_outputs[1].output, "uid:spk-3");
  EXPECT_EQ(rebuilt, 0);
  EXPECT_EQ(edited, 2);
  EXPECT_EQ(speakers_of(0), QStringList{"Speaker 2"});
  EXPECT_EQ(rows.rows()[1].toMap().value("speaker_index").toInt(), 0);

  // An added output is a row more; the two there stay where they stand.
  window.invoke_add_venue_output();
  tick();
  EXPECT_EQ(rows.count(), 3);
  EXPECT_EQ(rebuilt, 0);
}

TEST_F(VenueControllers, PickersChooseFromTheListsTheyShowAndNothingChangesWhileLive) {
  install();
  // Service list: Qwen (row 3); the target then follows Qwen's list.
  window.invoke_venue_setting_selected(2, 3);
  EXPECT_EQ(venue().provider, provider_wire::ProviderKind::QwenLiveTranslate);
  window.invoke_venue_setting_selected(2, 0);
  // Source list: English, which leaves Chinese as the only target.
  window.invoke_venue_setting_selected(3, 1);
  EXPECT_EQ(venue().source_language, "en");
  EXPECT_EQ(venue().target_language, "zh");
  window.invoke_swap_venue_languages();
  EXPECT_EQ(venue().source_language, "zh");
  EXPECT_EQ(venue().target_language, "en");
  // Out of range and unknown lists change nothing.
  const auto before = venue();
  window.invoke_venue_setting_selected(1, 99);
  window.invoke_venue_setting_selected(6, 0);
  EXPECT_EQ(venue(), before);

  window.invoke_start_venue();
  ASSERT_TRUE(wait_stage(VenueStage::Live));
  window.invoke_venue_setting_selected(1, 2);
  window.invoke_add_venue_output();
  EXPECT_EQ(venue(), before);
  window.invoke_stop_venue();
}

// ---- Start, stop, the timer and the archive ----

TEST_F(VenueControllers, AStartHandsTheResolvedOutputsToTheWorkerAndOpensTheRecord) {
  install();
  set_venue(three_outputs());
  window.set_translating(true);
  int meeting_stops = 0;
  window.on_stop_translation([&] { ++meeting_stops; });
  int reloads = 0;
  window.on_reload_account([&] { ++reloads; });
  log::LogCapture logs;

  window.invoke_start_venue();
  ASSERT_TRUE(wait_stage(VenueStage::Live));
  EXPECT_EQ(meeting_stops, 1);
  EXPECT_EQ(reloads, 1);  // the account is re-read as the run starts
  EXPECT_FALSE(window.get_translating());
  {
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->capture, "uid:mic-a");
    EXPECT_EQ(script->speakers, (std::vector<std::string>{"spk-1", "spk-2", "spk-3"}));
    EXPECT_EQ(script->targets, (std::vector<std::string>{"en", "en", "en"}));
  }
  ASSERT_EQ(plans.size(), 3U);
  EXPECT_TRUE(plans[0].primary);
  EXPECT_FALSE(plans[1].primary);
  EXPECT_FALSE(plans[0].managed);

  tick();
  EXPECT_TRUE(window.get_venue_running());
  EXPECT_TRUE(window.get_venue_session_visible());
  // The status line names the stage it shows.
  const auto stage_lines = logs.texts_starting_with("VELSOR_VENUE generation=");
  ASSERT_FALSE(stage_lines.empty());
  EXPECT_NE(stage_lines.back().find(" stage=Running "), std::string::npos) << stage_lines.back();
  EXPECT_FALSE(window.get_venue_start_allowed());
  const auto rows = window.venue_caption_rows_model()->rows();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].toMap().value("translation").toString(), QStringLiteral("Good morning"));
  EXPECT_EQ(window.get_venue_output_summary(), QStringLiteral("09:30"));
  const auto session = p.venue->view.archive.session;
  ASSERT_TRUE(session);
  EXPECT_EQ(window.get_venue_session_title().toStdString(), *session);
  EXPECT_EQ(window.get_venue_session_note(), QStringLiteral("en / en / en"));

  // Stop: the record holds the captions and is closed.
  window.invoke_stop_venue();
  EXPECT_FALSE(window.get_venue_running());
  EXPECT_TRUE(p.venue->view.archive.finished);
  {
    auto archive = app::lock_shared_history(p.history);
    EXPECT_FALSE(archive->current());
    const auto* saved = archive->find(*session);
    ASSERT_NE(saved, nullptr);
    ASSERT_EQ(saved->captions.size(), 1U);
    EXPECT_EQ(saved->captions[0].translation, "Good morning");
  }

  // Export writes the record's subtitles into the downloads folder.
  const auto file = downloads.path() / ("Velsor-" + *session + ".srt");
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english);
    window.set_english_ui(english);
    window.invoke_export_venue_record();
    EXPECT_TRUE(window.get_toast_text().startsWith(english ? QStringLiteral("Exported")
                                                           : QStringLiteral("已导出：")));
    ASSERT_TRUE(std::filesystem::exists(file));
    // The speaker is named in the window's language.
    std::ifstream in(file);
    const std::string srt((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(srt.find(english ? "[Venue] " : "[会场] "), std::string::npos) << srt;
  }
}

// The system defaults are taken at Start ("selected at Start"): a new default chosen while the
// venue runs leaves it on the devices it opened, and the page goes on naming those until the run
// is over, when it names the new defaults.
TEST_F(VenueControllers, TheDefaultsTakenAtStartAreTheDevicesThePageNamesUntilTheRunEnds) {
  // The lists the catalogue reads, changed by the test while its thread reads them.
  auto listed = std::make_shared<Guarded<venue::DeviceCatalog>>(three_speakers());
  VenuePorts venue_ports = ports();
  venue_ports.catalog.inputs = [listed] {
    return audio::ControlResult<std::vector<devices::DeviceEntry>>(listed->lock()->inputs);
  };
  venue_ports.catalog.default_microphone = [listed] { return listed->lock()->default_microphone; };
  venue_ports.catalog.default_listen_output = [listed] {
    return listed->lock()->default_listen_output;
  };
  install_venue(venue_context(p), window, std::move(venue_ports));
  ASSERT_TRUE(p.venue);
  set_venue(app::VenueSettings{});
  ASSERT_TRUE(testing::venue_wait([&] {
    tick();
    return window.get_venue_speaker_label() == QStringLiteral("Speaker 1");
  }));
  EXPECT_EQ(window.get_venue_capture_label(), QStringLiteral("Mic A"));

  window.invoke_start_venue();
  ASSERT_TRUE(wait_stage(VenueStage::Live));
  {
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->capture, "uid:mic-a");
    EXPECT_EQ(script->speakers, (std::vector<std::string>{"spk-1"}));
  }

  // A headset plugged in mid-venue becomes the system's default microphone and speakers.
  {
    auto now = listed->lock();
    now->inputs.push_back(testing::venue_device("mic-b", "Headset mic"));
    now->default_microphone = "mic-b";
    now->default_listen_output = "spk-2";
  }
  p.venue->catalog->refresh();
  ASSERT_TRUE(testing::venue_wait([&] {
    tick();
    return p.venue->view.catalog.default_listen_output == std::optional<std::string>("spk-2") &&
           p.venue->view.catalog.inputs.size() == 2U;
  }));
  EXPECT_EQ(window.get_venue_speaker_label().toStdString(), "Speaker 1");
  EXPECT_EQ(window.get_venue_capture_label().toStdString(), "Mic A");
  EXPECT_TRUE(window.get_venue_speaker_found());
  EXPECT_TRUE(window.get_venue_capture_found());

  window.invoke_stop_venue();
  EXPECT_TRUE(testing::venue_wait([&] {
    tick();
    return window.get_venue_speaker_label() == QStringLiteral("Speaker 2") &&
           window.get_venue_capture_label() == QStringLiteral("Headset mic");
  })) << window.get_venue_speaker_label().toStdString()
      << " / " << window.get_venue_capture_label().toStdString();
}

TEST_F(VenueControllers, RefusedStartsShowTheirReasonAndStartNothing) {
  install();
  int reloads = 0;
  window.on_reload_account([&] { ++reloads; });
  using texts::NoticeKind;
  const RefusedStart cases[] = {
      {"no key", [&] { p.effective_keys->lock()->doubao.reset(); }, NoticeKind::venue_no_key},
      // The provider's own words stay in the log: a person reads the generic notice.
      {"an output's session cannot be built",
       [&] { session_failure = "voice refused by the provider"; },
       NoticeKind::generic_network},
      {"no archive", [&] { p.history.reset(); }, NoticeKind::venue_history_missing},
  };
  for (const RefusedStart& c : cases) {
    const auto history = p.history;
    const auto keys = *p.effective_keys->lock();
    c.arrange();
    p.venue->view.notice = {};
    window.invoke_start_venue();
    EXPECT_EQ(page_says().kind(), c.notice) << c.name << ": " << record_text();
    EXPECT_EQ(script->runs, 0) << c.name;
    p.history = history;
    *p.effective_keys->lock() = keys;
    session_failure.reset();
  }
  EXPECT_EQ(reloads, 0);
  // Not signed in: nothing at all.
  const auto built = plans.size();
  window.set_signed_in(false);
  window.invoke_start_venue();
  EXPECT_EQ(script->runs, 0);
  EXPECT_EQ(plans.size(), built);
}

// A managed start the account refuses says why on the page while its cause stands; once the
// account says otherwise (the prices came, the balance was topped up, the sync brought an access
// token) the next tick takes the words down, and the start then goes ahead.
TEST_F(VenueControllers, ARefusalOnThePageGoesOnceItsCauseIsGone) {
  testing::sign_in_for_venue(p, window, dir.path(), false);
  install();
  struct Case {
    const char* name;
    std::function<void(account::AccountState&)> cause, mend;
    texts::NoticeKind notice;
  };
  const Case cases[] = {
      {"no price",
       [](account::AccountState& s) { s.profile->model_prices.clear(); },
       [](account::AccountState& s) {
         s.profile->model_prices["doubao"] = api::Price{"CNY", "v1", 60'000, {}, {}, {}};
       },
       texts::NoticeKind::price_unavailable},
      {"balance low",
       [](account::AccountState& s) {
         s.profile->wallet.balance_micro = s.profile->wallet.available_micro = 1;
       },
       [](account::AccountState& s) {
         s.profile->wallet.balance_micro = s.profile->wallet.available_micro = 10'000'000;
       },
       texts::NoticeKind::insufficient_balance},
      // The start asked for the sync itself; its token comes with the sync's end.
      {"no access token",
       [](account::AccountState& s) { s.access_token.reset(); },
       [](account::AccountState& s) {
         s.access_token = "token-synced";
         s.access_expires_at = system_clock().now() + std::chrono::hours(1);
       },
       texts::NoticeKind::account_syncing},
  };
  for (const Case& c : cases) {
    c.cause(*p.account->state()->lock());
    window.invoke_start_venue();
    ASSERT_EQ(p.venue->view.notice.kind(), c.notice)
        << c.name << ": " << texts::render(p.venue->view.notice, false);
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(window.shown_venue_record_text().kind(), c.notice) << c.name << ": the cause stands";
    c.mend(*p.account->state()->lock());
    tick();
    EXPECT_TRUE(window.shown_venue_record_text().empty()) << c.name << ": " << record_text();
  }
  EXPECT_EQ(script->runs, 0);
  window.invoke_start_venue();
  EXPECT_TRUE(wait_stage(VenueStage::Live)) << texts::render(p.venue->view.notice, false);
  window.invoke_stop_venue();
}

// A start the page's own check refuses says why while the cause stands, and the words go once
// it is mended without another press: the key saved, the microphone chosen again.
TEST_F(VenueControllers, ACheckedRefusalOnThePageGoesOnceItsCauseIsMended) {
  install();
  using texts::NoticeKind;
  struct Case {
    const char* name;
    std::function<void()> cause, mend;
    NoticeKind notice;
  };
  const app::VenueSettings chosen = venue();
  const Case cases[] = {
      {"no key",
       [&] { p.effective_keys->lock()->doubao.reset(); },
       [&] { p.effective_keys->lock()->doubao = "doubao-key"; },
       NoticeKind::venue_no_key},
      {"the microphone missing",
       [&] {
         auto v = venue();
         v.input = "uid:gone-mic";
         set_venue(v);
       },
       [&] { set_venue(chosen); },
       NoticeKind::venue_no_capture},
  };
  for (const Case& c : cases) {
    c.cause();
    window.invoke_start_venue();
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(window.shown_venue_record_text().kind(), c.notice) << c.name << ": " << record_text();
    EXPECT_FALSE(window.get_venue_start_allowed()) << c.name;
    c.mend();
    tick();
    EXPECT_TRUE(window.shown_venue_record_text().empty()) << c.name << ": " << record_text();
    EXPECT_TRUE(window.get_venue_start_allowed()) << c.name;
  }
  EXPECT_EQ(script->runs, 0);
}

TEST_F(VenueControllers, AManagedVenueCarriesOutput1ByItsRouteAndTheOthersThroughTheProxy) {
  testing::sign_in_for_venue(p, window, dir.path(), false);
  p.effective_keys->lock()->doubao.reset();
  installation.set_meeting_transport(true);
  install();
  set_venue(three_outputs());
  window.invoke_start_venue();
  ASSERT_TRUE(wait_stage(VenueStage::Live)) << texts::render(p.venue->view.notice, false);
  // Outputs 2 and 3 go through the provider proxy with the account's token.
  ASSERT_EQ(plans.size(), 2U);
  for (const auto& plan : plans) {
    ASSERT_TRUE(plan.managed);
    EXPECT_FALSE(plan.primary);
    EXPECT_EQ(plan.managed->first, "wss://api.velsor.app/v1/proxy/doubao/realtime");
    EXPECT_EQ(plan.managed->second, "token-1");
  }
  EXPECT_TRUE(window.get_managed_mode());
  // Output 1 comes without a session: its managed start settles it once the node is known, on
  // the venue's own start slot and the start's client events.
  ASSERT_EQ(managed_inputs.size(), 1U);
  {
    std::lock_guard lock(script->mutex);
    EXPECT_TRUE(script->managed);
    EXPECT_EQ(script->sessions, (std::vector<bool>{false, true, true}));
    ASSERT_TRUE(script->run_context);
    EXPECT_EQ(managed_inputs[0].venue_session_id, script->run_context->context_id);
    EXPECT_EQ(managed_inputs[0].client_events, script->attempt);
  }
  EXPECT_EQ(managed_inputs[0].provider, provider_wire::ProviderKind::DoubaoAst);
  // Stopping the venue gives its hold on the start slot back.
  EXPECT_EQ(live_run_releases, 0);
  window.invoke_stop_venue();
  EXPECT_EQ(live_run_releases, 1);

  // Without a valid token the account is synced first.
  p.account->state()->lock()->access_token.reset();
  int refreshes = 0;
  window.on_refresh_account([&] { ++refreshes; });
  window.invoke_start_venue();
  EXPECT_EQ(p.venue->view.notice.kind(), texts::NoticeKind::account_syncing);
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(plans.size(), 2U);
  EXPECT_EQ(managed_inputs.size(), 1U);
}

// Without the RTC route a managed venue's output 1 needs no node, so it asks nothing of the
// account service's node list, which may be out of reach as the venue starts: it takes the
// service's proxy with the account's token, as the other outputs and a managed meeting do.
TEST_F(VenueControllers, AManagedVenueWithoutTheRtcRouteCarriesEveryOutputThroughTheProxy) {
  testing::sign_in_for_venue(p, window, dir.path(), false);
  p.effective_keys->lock()->doubao.reset();
  install();
  set_venue(three_outputs());
  window.invoke_start_venue();
  ASSERT_TRUE(wait_stage(VenueStage::Live)) << texts::render(p.venue->view.notice, false);
  ASSERT_EQ(plans.size(), 3U);
  for (std::size_t i = 0; i < plans.size(); ++i) {
    SCOPED_TRACE(i + 1);
    ASSERT_TRUE(plans[i].managed);
    EXPECT_EQ(plans[i].primary, i == 0);
    EXPECT_EQ(plans[i].managed->first, "wss://api.velsor.app/v1/proxy/doubao/realtime");
    EXPECT_EQ(plans[i].managed->second, "token-1");
  }
  {
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->sessions, (std::vector<bool>{true, true, true}));
    EXPECT_FALSE(script->managed);
  }
  // No start slot was taken, so none is given back.
  window.invoke_stop_venue();
  EXPECT_EQ(live_run_releases, 0);
}

// A venue runs for hours and its outputs reconnect on their own: each connection of a managed
// output presents the access token the account holds as it connects, never the one the start
// found, which has since been renewed (or has lapsed).
TEST_F(VenueControllers, TheProgramsManagedOutputsPresentTheTokenHeldAsTheyConnect) {
  testing::sign_in_for_venue(p, window, dir.path(), false);
  peers::WsPeerOptions options;
  options.script = {peers::PeerAction::expect(),
                    peers::PeerAction::text(R"({"setupComplete":{}})")};
  peers::WsPeer proxy(options);
  const VenuePorts real = real_venue_ports(venue_context(p), nullptr);
  VenueSessionPlan plan;
  // The proxy's answer to the set-up is the same whatever the provider behind it.
  plan.kind = provider_wire::ProviderKind::GeminiLiveTranslate;
  plan.managed = {fmt::format("ws://127.0.0.1:{}/v1/proxy/gemini/realtime", proxy.port()),
                  "token-1"};
  p.account->state()->lock()->access_token = "token-2";
  auto built = real.build_session(plan);
  ASSERT_TRUE(built) << built.error().to_string();
  auto connected = async::block_on([&]() -> async::Task<providers::SetupResult> {
    auto [tx, rx] = async::chan::bounded<providers::ProviderEvent>(64);
    auto connecting =
        (*built)->connect(providers::SessionRequest{"en", "zh", false}, std::move(tx));
    co_return co_await std::move(connecting);
  }());
  ASSERT_TRUE(connected);
  EXPECT_TRUE(*connected) << connected->error().to_string();
  (*built)->request_stop();
  ASSERT_EQ(proxy.requests().size(), 1U);
  const std::string upgrade = proxy.requests()[0];
  EXPECT_NE(upgrade.find("Bearer token-2\r\n"), std::string::npos) << upgrade;
  EXPECT_EQ(upgrade.find("token-1"), std::string::npos) << upgrade;
}

TEST_F(VenueControllers, AStartCarriesItsClientEventAttemptAndTheAccountSideOfItsRun) {
  struct Case {
    const char* name;
    bool personal;
    std::optional<api::ClientEventTransport> route;
    std::optional<provider_wire::ProviderKind> provider;
    std::string_view access;
  };
  // With personal keys the route is known at once; a managed venue's route is the run's to
  // record once its node is known.
  const Case cases[] = {
      {"personal keys",
       true,
       api::ClientEventTransport::personal_api,
       provider_wire::ProviderKind::DoubaoAst,
       "personal"},
      {"managed service", false, std::nullopt, std::nullopt, "managed"},
  };
  install();
  for (const Case& c : cases) {
    testing::sign_in_for_venue(p, window, dir.path(), c.personal);
    window.invoke_start_venue();
    ASSERT_TRUE(wait_stage(VenueStage::Live))
        << c.name << ": " << texts::render(p.venue->view.notice, false);
    {
      std::lock_guard lock(script->mutex);
      ASSERT_TRUE(script->attempt) << c.name;
      EXPECT_TRUE(script->reports_events) << c.name;
      const auto fields = *script->attempt->fields().lock();
      EXPECT_EQ(fields.scene, "venue") << c.name;
      EXPECT_EQ(fields.transport, c.route) << c.name;
      EXPECT_EQ(fields.provider, c.provider) << c.name;
      EXPECT_FALSE(fields.target_node) << c.name;
      ASSERT_TRUE(script->run_context) << c.name;
      EXPECT_EQ(script->run_context->scene, "venue") << c.name;
      EXPECT_EQ(script->run_context->access_mode, c.access) << c.name;
      EXPECT_EQ(script->run_context->scope.user_id, "u1") << c.name;
    }
    window.invoke_stop_venue();
  }
}

// The service's trail of venue starts holds one attempt per start that goes ahead: a Start the
// venue refuses, whatever the reason, opens none.
TEST_F(VenueControllers, OnlyAStartThatGoesAheadOpensAClientEventAttempt) {
  install();
  catch_client_events();
  using texts::NoticeKind;
  const RefusedStart cases[] = {
      {"no key", [&] { p.effective_keys->lock()->doubao.reset(); }, NoticeKind::venue_no_key},
      {"two outputs on one speaker",
       [&] {
         auto v = venue();
         v.output = "uid:spk-1";
         v.multi_output = true;
         v.additional_outputs = {{"uid:spk-1", "en"}};
         set_venue(v);
       },
       NoticeKind::venue_speakers_shared},
      {"the microphone missing",
       [&] {
         auto v = venue();
         v.input = "uid:gone-mic";
         set_venue(v);
       },
       NoticeKind::venue_no_capture},
      {"a managed start before the account is synced",
       [&] {
         testing::sign_in_for_venue(p, window, dir.path(), false);
         catch_client_events();
         p.account->state()->lock()->access_token.reset();
       },
       NoticeKind::account_syncing},
  };
  for (const RefusedStart& c : cases) {
    const auto settings = venue();
    const auto keys = *p.effective_keys->lock();
    c.arrange();
    window.invoke_start_venue();
    EXPECT_EQ(page_says().kind(), c.notice) << c.name << ": " << record_text();
    EXPECT_EQ(attempts_opened(), 0) << c.name;
    window.invoke_stop_venue();
    testing::sign_in_for_venue(p, window, dir.path(), true);
    catch_client_events();
    set_venue(settings);
    *p.effective_keys->lock() = keys;
  }

  // The start that goes ahead opens one.
  window.invoke_start_venue();
  ASSERT_TRUE(wait_stage(VenueStage::Live)) << texts::render(p.venue->view.notice, false);
  EXPECT_EQ(attempts_opened(), 1);
  window.invoke_stop_venue();
}

TEST_F(VenueControllers, TheAccountCheckStopsTheVenueOnceTheSignInIsLostAndOnlyLogsOtherFailures) {
  install();
  log::LogCapture lines;
  *account_read_result.lock() = account::fail(account::AccountError::reason("network down"));
  window.invoke_start_venue();
  ASSERT_TRUE(wait_stage(VenueStage::Live));
  ASSERT_TRUE(testing::venue_wait([&] {
    tick();
    return lines.texts_starting_with("VELSOR_ACCOUNT_CHECK").size() >= 2;
  }));
  EXPECT_EQ(lines.texts_starting_with("VELSOR_ACCOUNT_CHECK")[0],
            "VELSOR_ACCOUNT_CHECK outcome=deferred scope=venue");
  EXPECT_EQ(p.venue->worker->status_snapshot().stage, VenueStage::Live);

  // The sign-in is lost: the venue stops and says why.
  *account_read_result.lock() =
      account::fail(account::AccountError::refused("UNAUTHORIZED", "session expired"));
  ASSERT_TRUE(wait_stage(VenueStage::Stopped));
  EXPECT_FALSE(window.get_venue_running());
  EXPECT_EQ(p.venue->view.notice.kind(), texts::NoticeKind::venue_access_lost);
  EXPECT_TRUE(p.venue->view.archive.finished);
  EXPECT_TRUE(testing::venue_wait([] { return !account_check_running(); }));

  // A stop ends the check of the venue it stopped; the next start has its own.
  *account_read_result.lock() = api::Profile{};
  window.invoke_start_venue();
  ASSERT_TRUE(wait_stage(VenueStage::Live));
  EXPECT_TRUE(testing::venue_wait([] { return account_check_running(); }));
  window.invoke_stop_venue();
  EXPECT_TRUE(testing::venue_wait([] { return !account_check_running(); }));
}

// With an hour between reads: a stop, and a run that ends on its own, end the check at once
// instead of leaving it asleep until its next read.
TEST_F(VenueControllers, TheAccountCheckEndsWithItsRunAndWakesOnAStop) {
  account_check_period = std::chrono::hours(1);
  install();
  window.invoke_start_venue();
  ASSERT_TRUE(wait_stage(VenueStage::Live));
  ASSERT_TRUE(testing::venue_wait([] { return account_check_running(); }));
  window.invoke_stop_venue();
  EXPECT_TRUE(testing::venue_wait([] { return !account_check_running(); }));

  window.invoke_start_venue();
  ASSERT_TRUE(wait_stage(VenueStage::Live));
  ASSERT_TRUE(testing::venue_wait([] { return account_check_running(); }));
  script->ending.first.send(true);
  EXPECT_TRUE(testing::venue_wait([&] {
    tick();
    return !window.get_venue_running() && !account_check_running();
  }));
}

// An output that connects to its provider again is shown as the venue reconnecting, and the
// record line names the output, until the output is back.
TEST_F(VenueControllers, TheWindowSaysTheVenueReconnectsWhileAnOutputDoes) {
  install();
  window.invoke_start_venue();
  ASSERT_TRUE(wait_stage(VenueStage::Live));
  tick();
  EXPECT_FALSE(window.get_venue_reconnecting());
  std::shared_ptr<venue::VenueStatusCell> status;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(script->mutex);
    status = script->status;
    generation = script->generation;
  }
  ASSERT_TRUE(status);
  using venue::OutputTrouble;
  const std::vector<OutputTrouble> second_impaired = {OutputTrouble::none, OutputTrouble::impaired};
  const std::vector<OutputTrouble> none_in_trouble = {OutputTrouble::none, OutputTrouble::none};
  ASSERT_TRUE(status->set_output_problems(generation, second_impaired, true));
  tick();
  EXPECT_TRUE(window.get_venue_running());
  EXPECT_TRUE(window.get_venue_reconnecting());
  EXPECT_EQ(record_text(), "会场输出 2 暂时异常，其余输出继续运行");
  // The status carries the notice, not its Chinese words: an English window reads it in English.
  window.set_english_ui(true);
  tick();
  EXPECT_EQ(record_text(),
            "Venue outputs 2 are temporarily impaired. The other outputs remain active.");
  window.set_english_ui(false);
  ASSERT_TRUE(status->set_output_problems(generation, none_in_trouble, false));
  tick();
  EXPECT_FALSE(window.get_venue_reconnecting());
  // A venue that stops reconnects no more, whatever its last run said.
  ASSERT_TRUE(status->set_output_problems(generation, second_impaired, true));
  tick();
  window.invoke_stop_venue();
  ASSERT_TRUE(testing::venue_wait([&] {
    tick();
    return !window.get_venue_running();
  }));
  EXPECT_FALSE(window.get_venue_reconnecting());
}

TEST_F(VenueControllers, AFailedRunIsReportedOnceAndItsRecordClosed) {
  install();
  script->failure = "provider refused: HTTP 401";
  window.invoke_start_venue();
  ASSERT_TRUE(wait_stage(VenueStage::Failed));
  tick();
  EXPECT_FALSE(window.get_venue_running());
  EXPECT_FALSE(record_text().empty());
  EXPECT_TRUE(p.venue->view.archive.finished);
  auto archive = app::lock_shared_history(p.history);
  EXPECT_FALSE(archive->current());
}

// A run that ended on its key's refusal stops telling the person to check the key once they
// replace it (they would read that as the new key refused too); another service's key, or the
// same key saved again, leaves it standing, and the next run's own refusal is told anew.
TEST_F(VenueControllers, AReplacedKeyTakesItsRefusalOffThePage) {
  install();
  using texts::Notice;
  using texts::NoticeKind;
  const auto doubao = provider_wire::ProviderKind::DoubaoAst;
  const Notice refused =
      Notice(NoticeKind::key_refused_by_named_service, {catalog::service_name(doubao), 401});
  struct Case {
    const char* name;
    std::function<void()> save;
    Notice left;
  };
  const std::vector<Case> cases = {
      {"the refused key replaced",
       [&] { p.effective_keys->lock()->doubao = "doubao-new"; },
       Notice()},
      {"another service's key saved",
       [&] { p.effective_keys->lock()->gemini = "gemini-key"; },
       refused},
      {"the same key saved again", [] {}, refused},
      // What keeps the next start from being made is said in its place.
      {"the key removed",
       [&] { p.effective_keys->lock()->doubao.reset(); },
       Notice(NoticeKind::venue_no_key)},
  };
  int runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    p.effective_keys->lock()->doubao = "doubao-key";
    p.effective_keys->lock()->gemini.reset();
    {
      std::lock_guard lock(script->mutex);
      script->failure = venue::VenueFailure{"HTTP 401", refused};
    }
    window.invoke_start_venue();
    ++runs;
    ASSERT_TRUE(wait_run_failed(runs));
    tick();
    ASSERT_EQ(window.shown_venue_record_text(), refused) << record_text();

    c.save();
    tick();
    EXPECT_EQ(window.shown_venue_record_text(), c.left) << record_text();
    EXPECT_EQ(window.get_venue_state(), static_cast<int>(VenueStage::Failed));
  }
}

// A run that ended on a speaker leaves its notice on the page; the person then chooses another
// speaker or output, and a save that fails is told over it, not hidden behind the old run's
// words while the choice silently snaps back. A save that works again brings the run's notice
// back, which still says why the venue stopped.
TEST_F(VenueControllers, AFailedSaveAfterAFailedRunIsToldOverTheRunsNotice) {
  install();
  window.set_english_ui(true);
  {
    std::lock_guard lock(script->mutex);
    script->failure = venue::VenueFailure{
        "speaker ended", texts::Notice(texts::NoticeKind::venue_speaker_interrupted, {3})};
  }
  window.invoke_start_venue();
  ASSERT_TRUE(wait_stage(VenueStage::Failed));
  tick();
  const std::string run_notice = record_text();
  ASSERT_FALSE(run_notice.empty());

  store.failure = "disk full";
  const bool multi = venue().multi_output;
  window.invoke_venue_multi_output_changed(!multi);
  EXPECT_EQ(venue().multi_output, multi);
  tick();
  EXPECT_EQ(record_text(),
            "Could not save venue configuration: Could not write "
            "/home/u/.config/velsor/settings.toml: The disk is full");

  store.failure.reset();
  window.invoke_venue_multi_output_changed(!multi);
  EXPECT_EQ(venue().multi_output, !multi);
  tick();
  EXPECT_EQ(record_text(), run_notice);
}

// The window's service card is for the service's failures: a run that ended on its microphone or
// a speaker names that device, or the audio server gone with them all, on the page and in the
// stopped dialog, without blaming the service or the network.
TEST_F(VenueControllers, AFailedRunNamesTheDeviceItFailedOn) {
  install();
  using Device = ui::DeviceFailure::Value;
  struct Case {
    venue::VenueFailure failure;
    Device device;
  };
  const std::vector<Case> cases = {
      {{"provider refused: HTTP 401"}, ui::DeviceFailure::None},
      {{"capture ended", texts::Notice(texts::NoticeKind::venue_capture_stopped)},
       ui::DeviceFailure::Capture},
      {{"no microphone", texts::Notice(texts::NoticeKind::venue_microphone_unavailable)},
       ui::DeviceFailure::Capture},
      {{"speaker ended", texts::Notice(texts::NoticeKind::venue_speaker_interrupted, {2})},
       ui::DeviceFailure::Speaker},
      {{"speakers shared", texts::Notice(texts::NoticeKind::venue_speakers_shared)},
       ui::DeviceFailure::Speaker},
      {{"RTC_DEVICE_OWNER_BUSY", texts::Notice(texts::NoticeKind::rtc_devices_in_use)},
       ui::DeviceFailure::AudioDevices},
      {{"capture ended", texts::Notice(texts::NoticeKind::venue_audio_server_lost)},
       ui::DeviceFailure::AudioServer},
      {{"cubeb_init: Error",
        texts::Notice(texts::NoticeKind::audio_server_unreachable, {"cubeb_init: Error"})},
       ui::DeviceFailure::AudioServer},
      {{"audio control stalled", texts::Notice(texts::NoticeKind::audio_server_not_answering)},
       ui::DeviceFailure::AudioServer},
      {{"socket reset", texts::Notice(texts::NoticeKind::connection_failed)},
       ui::DeviceFailure::None},
  };
  // The device the page read as the stage turned to Failed: a failed stage without one is the
  // service's failure, whose error card the page builds at once.
  std::vector<int> device_as_it_failed;
  QObject watcher;
  QObject::connect(&window, &ui::AppWindow::venue_state_changed, &watcher, [&] {
    if (window.get_venue_state() == static_cast<int>(VenueStage::Failed))
      device_as_it_failed.push_back(window.get_venue_device_failure());
  });
  int runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure.text);
    {
      std::lock_guard lock(script->mutex);
      script->failure = c.failure;
    }
    // The dialog of the last run is closed, and a meeting's failure said nothing of a device.
    window.set_session_failure_visible(false);
    window.set_session_failure_device(ui::DeviceFailure::AudioDevices);
    // The page idle, as a start from a venue that has not failed finds it.
    window.set_venue_state(static_cast<int>(VenueStage::Idle));
    window.set_venue_device_failure(ui::DeviceFailure::None);
    device_as_it_failed.clear();
    window.invoke_start_venue();
    ++runs;
    ASSERT_TRUE(wait_run_failed(runs));
    tick();
    EXPECT_EQ(window.get_venue_device_failure(), static_cast<int>(c.device));
    EXPECT_TRUE(window.get_session_failure_visible());
    EXPECT_EQ(window.get_session_failure_device(), static_cast<int>(c.device));
    EXPECT_EQ(window.get_venue_state(), static_cast<int>(VenueStage::Failed));
    EXPECT_EQ(device_as_it_failed, std::vector<int>{static_cast<int>(c.device)});
  }
  // The next run starts clean.
  {
    std::lock_guard lock(script->mutex);
    script->failure.reset();
  }
  window.invoke_start_venue();
  ASSERT_TRUE(wait_stage(VenueStage::Live));
  tick();
  EXPECT_EQ(window.get_venue_device_failure(), static_cast<int>(ui::DeviceFailure::None));
}

// The venue's service card names the service that failed, as the meeting's does: a managed
// output whose node the Velsor service could not be asked for blames the Velsor service, the
// translation service's own refusal names that service, and a venue's own failure (a device) is
// never titled as the account's.
TEST_F(VenueControllers, AFailedRunTitlesItsCardByTheServiceThatFailed) {
  install();
  using Kind = ui::SessionFailureKind::Value;
  using Reason = providers::FailureReason;
  struct Case {
    const char* name;
    venue::VenueFailure failure;
    Kind kind;
  };
  const auto failed = [](Reason reason) {
    return venue::session_failure(providers::EngineError::protocol("x", reason));
  };
  const std::vector<Case> cases = {
      {"the node list could not be asked for",
       failed(Reason::node_connect_failed),
       Kind::ServiceUnreachable},
      {"the node list did not come in time",
       failed(Reason::node_request_timed_out),
       Kind::ServiceUnreachable},
      {"the account service stopped it", failed(Reason::account_refused), Kind::AccountRefused},
      {"the provider refused", failed(Reason::unclassified), Kind::NotConnected},
      {"the provider's link broke", failed(Reason::connection_lost), Kind::ConnectionLost},
      {"a speaker ended",
       {"speaker ended", texts::Notice(texts::NoticeKind::venue_speaker_interrupted, {2})},
       Kind::NotConnected},
  };
  int runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(script->mutex);
      script->failure = c.failure;
    }
    window.set_venue_state(static_cast<int>(VenueStage::Idle));
    // The last card's title is not this one's.
    window.set_venue_failure_kind(c.kind == Kind::AccountRefused ? Kind::ServiceUnreachable
                                                                 : Kind::AccountRefused);
    window.invoke_start_venue();
    ++runs;
    ASSERT_TRUE(wait_run_failed(runs));
    tick();
    EXPECT_EQ(window.get_venue_failure_kind(), static_cast<int>(c.kind));
    // The meeting's card keeps its own title.
    EXPECT_EQ(window.get_session_failure_kind(), static_cast<int>(Kind::NotConnected));
  }
  {
    std::lock_guard lock(script->mutex);
    script->failure.reset();
  }
  window.invoke_start_venue();
  ASSERT_TRUE(wait_stage(VenueStage::Live));
  tick();
  EXPECT_EQ(window.get_venue_failure_kind(), static_cast<int>(Kind::NotConnected));
}

// A Start pressed while the devices come back after the audio server went away waits for the
// microphone, the page starting, and goes on once the lists show it again; it fails with the
// words of a start without it once its wait is over, Stop ends the wait, and a microphone gone
// while the server stayed fails the start at once.
TEST_F(VenueControllers, AStartDuringTheDevicesRecoveryWaitsForThemAndStopEndsTheWait) {
  // The lists the catalogue reads, changed by the test while its thread reads them.
  auto listed = std::make_shared<Guarded<venue::DeviceCatalog>>(three_speakers());
  auto without_microphone = three_speakers();
  without_microphone.inputs.clear();
  without_microphone.default_microphone.reset();
  auto clock = std::chrono::steady_clock::now();
  VenuePorts venue_ports = ports();
  venue_ports.catalog.inputs = [listed] {
    return audio::ControlResult<std::vector<devices::DeviceEntry>>(listed->lock()->inputs);
  };
  venue_ports.catalog.default_microphone = [listed] { return listed->lock()->default_microphone; };
  venue_ports.now = [&clock] { return clock; };
  install_venue(venue_context(p), window, std::move(venue_ports));
  ASSERT_TRUE(p.venue);
  catch_client_events();
  // The lists as the catalogue reads them next.
  const auto list = [&](const venue::DeviceCatalog& now) {
    *listed->lock() = now;
    p.venue->catalog->refresh();
    return testing::venue_wait([&] {
      tick();
      return p.venue->view.catalog.inputs.size() == now.inputs.size() &&
             p.venue->view.catalog.outputs.size() == now.outputs.size();
    });
  };
  const auto starting = static_cast<int>(VenueStage::Starting);
  const auto runs = [&] {
    std::lock_guard lock(script->mutex);
    return script->runs;
  };

  enum class Then { MicrophoneBack, WaitOver, Stop, ServerStayed };
  for (const Then then : {Then::MicrophoneBack, Then::WaitOver, Then::Stop, Then::ServerStayed}) {
    SCOPED_TRACE(static_cast<int>(then));
    window.invoke_stop_venue();
    ASSERT_TRUE(wait_stage(VenueStage::Stopped));
    ASSERT_TRUE(list(without_microphone));
    p.venue->view.notice = {};
    const int runs_before = runs();
    if (then == Then::ServerStayed) {
      p.devices.server_absence_seen.reset();
    } else {
      p.devices.server_absence_seen = clock;
    }

    window.invoke_start_venue();
    tick();
    if (then == Then::ServerStayed) {
      EXPECT_EQ(window.shown_venue_record_text(),
                texts::Notice(texts::NoticeKind::venue_no_capture));
      EXPECT_NE(window.get_venue_state(), starting);
      EXPECT_EQ(runs(), runs_before);
      EXPECT_EQ(attempts_opened(), 0);
      continue;
    }
    EXPECT_EQ(window.get_venue_state(), starting);
    EXPECT_TRUE(window.get_venue_running());
    EXPECT_FALSE(window.get_venue_start_allowed());
    EXPECT_EQ(record_text(), "");
    EXPECT_EQ(runs(), runs_before);
    // A second press while it waits starts nothing of its own.
    window.invoke_start_venue();
    clock += kStartWaitForDevices / 2;
    tick();
    EXPECT_EQ(window.get_venue_state(), starting);

    switch (then) {
      case Then::MicrophoneBack:
        ASSERT_TRUE(list(three_speakers()));
        ASSERT_TRUE(wait_stage(VenueStage::Live));
        EXPECT_EQ(runs(), runs_before + 1);
        {
          std::lock_guard lock(script->mutex);
          EXPECT_EQ(script->capture, "uid:mic-a");
        }
        ASSERT_TRUE(list(without_microphone));
        break;
      case Then::WaitOver:
        clock += kStartWaitForDevices / 2;
        tick();
        EXPECT_EQ(window.shown_venue_record_text(),
                  texts::Notice(texts::NoticeKind::venue_no_capture));
        EXPECT_NE(window.get_venue_state(), starting);
        EXPECT_FALSE(window.get_venue_running());
        EXPECT_EQ(record_text(), "请选择可用的采集设备");
        window.set_english_ui(true);
        tick();
        EXPECT_EQ(record_text(), "Select an available capture device.");
        window.set_english_ui(false);
        break;
      case Then::Stop:
        window.invoke_stop_venue();
        EXPECT_FALSE(window.get_venue_running());
        ASSERT_TRUE(list(three_speakers()));
        tick();
        EXPECT_EQ(window.get_venue_state(), static_cast<int>(VenueStage::Stopped));
        EXPECT_TRUE(p.venue->view.notice.empty());
        ASSERT_TRUE(list(without_microphone));
        break;
      case Then::ServerStayed:
        break;
    }
    EXPECT_EQ(runs(), runs_before + (then == Then::MicrophoneBack ? 1 : 0));
    // The start that waited is one attempt, opened only once it goes ahead.
    EXPECT_EQ(attempts_opened(), then == Then::MicrophoneBack ? 1 : 0);
  }
}

// The default microphone's lookup reads the devices once more; when that one reading fails (the
// audio server away for a moment as a device is pulled out), the page says the lists could not be
// read and keeps the catalogue it had, never that there is no capture device: a Start pressed then
// was refused with "请选择可用的采集设备" for a microphone that was there.
TEST_F(VenueControllers, AFailedDefaultMicrophoneLookupIsNeverAMissingCaptureDevice) {
  auto lookup_fails = std::make_shared<std::atomic<bool>>(false);
  VenuePorts venue_ports = ports();
  venue_ports.catalog.default_microphone =
      [lookup_fails]() -> audio::ControlResult<std::optional<std::string>> {
    if (*lookup_fails)
      return audio::control_fail(audio::ControlFailure::Kind::server_unreachable, "away");
    return std::optional<std::string>("mic-a");
  };
  install_venue(venue_context(p), window, std::move(venue_ports));
  ASSERT_TRUE(p.venue);
  ASSERT_TRUE(testing::venue_wait([&] {
    tick();
    return p.venue->view.catalog.default_microphone == "mic-a";
  }));
  p.devices.server_absence_seen.reset();

  *lookup_fails = true;
  p.venue->catalog->refresh();
  ASSERT_TRUE(testing::venue_wait([&] {
    tick();
    return p.venue->view.catalog_error || !p.venue->view.catalog.default_microphone;
  }));
  window.invoke_start_venue();
  tick();
  EXPECT_EQ(window.shown_venue_record_text(),
            texts::Notice(texts::NoticeKind::audio_server_unreachable, {"away"}))
      << record_text();
  EXPECT_EQ(p.venue->view.catalog.default_microphone, "mic-a");
  {
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->runs, 0);
  }

  *lookup_fails = false;
  p.venue->catalog->refresh();
  ASSERT_TRUE(testing::venue_wait([&] {
    tick();
    return !p.venue->view.catalog_error && p.venue->view.catalog.default_microphone;
  }));
  window.invoke_start_venue();
  ASSERT_TRUE(wait_stage(VenueStage::Live));
  std::lock_guard lock(script->mutex);
  EXPECT_EQ(script->capture, "uid:mic-a");
}

// A start the ended worker cannot take is named in the window's language, in the record line and
// in the page's notice alike.
TEST_F(VenueControllers, AStartTheEndedWorkerCannotTakeSaysSoInTheWindowsLanguage) {
  install();
  auto [commands, gone] = async::chan::unbounded<venue::VenueCommand>();
  { auto dropped = std::move(gone); }
  p.venue->worker = std::make_unique<venue::VenueSessionWorker>(
      p.venue->worker->context(), std::move(commands), velsor::JoinHandle{});
  window.invoke_start_venue();
  tick();
  EXPECT_EQ(p.venue->view.notice, texts::Notice(texts::NoticeKind::venue_worker_closed));
  EXPECT_EQ(script->runs, 0);
  EXPECT_EQ(record_text(), "会场工作线程已关闭");
  window.set_english_ui(true);
  tick();
  EXPECT_EQ(record_text(), "The venue worker has closed");
}

// The meeting page stops a running venue and says so there; History stops nothing, and the
// meeting page opened while no venue runs says nothing.
TEST_F(VenueControllers, LeavingForTheMeetingPageStopsTheVenueTheHistoryPageDoesNot) {
  install();
  window.invoke_start_venue();
  ASSERT_TRUE(wait_stage(VenueStage::Live));
  window.invoke_page_selected(1);
  EXPECT_TRUE(window.get_venue_running());
  EXPECT_TRUE(window.shown_status_notice().empty());
  window.invoke_page_selected(0);
  EXPECT_FALSE(window.get_venue_running());
  EXPECT_EQ(p.venue->worker->status_snapshot().stage, VenueStage::Stopped);
  EXPECT_EQ(window.shown_status_notice(),
            texts::Notice(texts::NoticeKind::venue_stopped_for_meeting));
  window.show_status_notice({});
  window.invoke_page_selected(2);
  window.invoke_page_selected(0);
  EXPECT_TRUE(window.shown_status_notice().empty());
  // A new start right after the stop runs under a new generation.
  const auto before = p.venue->worker->status_snapshot().generation;
  window.invoke_start_venue();
  ASSERT_TRUE(wait_stage(VenueStage::Live));
  EXPECT_GT(p.venue->worker->status_snapshot().generation, before);
  // Stopped by the meeting page again, the venue started anew takes the notice away: it runs.
  window.invoke_page_selected(0);
  EXPECT_EQ(window.shown_status_notice(),
            texts::Notice(texts::NoticeKind::venue_stopped_for_meeting));
  window.invoke_page_selected(2);
  window.invoke_start_venue();
  ASSERT_TRUE(wait_stage(VenueStage::Live));
  EXPECT_TRUE(window.shown_status_notice().empty());
  window.invoke_stop_venue();
}

}  // namespace
}  // namespace velsor::program
