#include "meeting/engine_completions.hpp"

#include <fmt/format.h>

#include <QVariantMap>
#include <variant>

#include "app/program_state.hpp"
#include "app/window_bridge.hpp"
#include "meeting/meeting_stop.hpp"
#include "velsor/catalog/friendly_errors.hpp"
#include "velsor/core/log.hpp"
#include "velsor/provider-wire/redact.hpp"
#include "velsor/providers/connection_loss.hpp"

namespace velsor::program {

namespace {

constexpr std::string_view kSessionStarted = "会话已开始";
constexpr std::string_view kPartialRunning = "部分翻译不可用，另一方向继续运行";
constexpr std::string_view kConnecting = "正在连接";
constexpr std::string_view kConnectionFailed = "连接失败";
constexpr std::string_view kAccessCheckFailed = "访问校验失败";
constexpr std::string_view kMeetingFailureKey = "meeting:{}:{}";

struct DirectionNames {
  std::string_view speak;
  std::string_view listen;
};
constexpr DirectionNames kChineseNames{"我说", "我听"};
constexpr DirectionNames kEnglishNames{"Speak", "Listen"};

struct HealthTemplates {
  std::string_view retrying;    // name, attempt, total
  std::string_view recovered;   // name
  std::string_view other_goes;  // name, the other direction's name
  std::string_view waiting;     // name
  std::string_view no_reply;    // name
};
constexpr HealthTemplates kChineseHealth{"{}连接异常，正在恢复（{}/{}）",
                                         "{}已恢复",
                                         "{}恢复失败，{}继续运行",
                                         "{}准备失败，等待另一方向就绪",
                                         "{}暂未收到翻译服务的回应"};
constexpr HealthTemplates kEnglishHealth{"{} connection interrupted, recovering ({}/{})",
                                         "{} recovered",
                                         "{} recovery failed; {} continues",
                                         "{} unavailable; waiting for the other direction",
                                         "{}: no answer from the translation service yet"};

bool is_unavailable(const app::DirectionStatusRecord& record) {
  return record.status &&
         std::holds_alternative<api::direction_status::Unavailable>(*record.status);
}

// What a person may read of a failure: its words with every credential masked.
std::string readable(std::string_view failure_text) {
  return redact_credentials(failure_text);
}

QString friendly(std::string_view failure_text) {
  return qtext(catalog::friendly_error_text(readable(failure_text)));
}

void set_session_state(ui::AppWindow& window, ui::SessionState::Value state,
                       std::string_view text) {
  window.set_session_state(state);
  window.set_session_status_text(qtext(text));
}

void refresh_history(ui::AppWindow& window, const app::SharedHistory& history) {
  if (!history) return;
  auto guard = app::lock_shared_history(history);
  refresh_history_list(window, *guard);
}

}  // namespace

HealthLine direction_status_text(const std::array<app::DirectionStatusRecord, 2>& records,
                                 std::array<std::uint64_t, 2> generations, bool english,
                                 std::chrono::steady_clock::time_point now) {
  const auto& names = english ? kEnglishNames : kChineseNames;
  const auto& lines = english ? kEnglishHealth : kChineseHealth;
  HealthLine out;
  auto add = [&out](std::string line) {
    if (!out.text.empty()) out.text += '\n';
    out.text += line;
  };
  for (auto d : app::kDirections) {
    const auto i = app::index_of(d);
    const auto& record = records[i];
    if (record.generation != generations[i] || !record.status) continue;
    const auto name = d == app::Direction::Speak ? names.speak : names.listen;
    const auto other_name = d == app::Direction::Speak ? names.listen : names.speak;
    if (const auto* retrying = std::get_if<api::direction_status::Retrying>(&*record.status)) {
      add(fmt::format(fmt::runtime(lines.retrying), name, retrying->attempt, retrying->total));
      out.degraded = true;
    } else if (std::holds_alternative<api::direction_status::Recovered>(*record.status)) {
      const auto shown_for = std::chrono::duration_cast<std::chrono::seconds>(now - record.since);
      if (shown_for > kRecoveredLineFor) continue;
      add(fmt::format(fmt::runtime(lines.recovered), name));
    } else if (std::holds_alternative<app::NoReply>(*record.status)) {
      add(fmt::format(fmt::runtime(lines.no_reply), name));
      out.degraded = true;
    } else if (std::holds_alternative<app::Answering>(*record.status)) {
      continue;
    } else {
      const auto& other = records[1 - i];
      const bool other_runs =
          other.generation == generations[1 - i] && other.started && !is_unavailable(other);
      add(other_runs ? fmt::format(fmt::runtime(lines.other_goes), name, other_name)
                     : fmt::format(fmt::runtime(lines.waiting), name));
      out.degraded = true;
    }
  }
  return out;
}

void apply_connection_health(ui::AppWindow& window,
                             const std::array<app::DirectionStatusRecord, 2>& records,
                             std::array<std::uint64_t, 2> generations,
                             std::chrono::steady_clock::time_point now) {
  HealthLine line;
  if (window.get_translating()) {
    line = direction_status_text(records, generations, window.get_english_ui(), now);
  }
  const QString text = qtext(line.text);
  if (window.get_connection_health_text() != text) window.set_connection_health_text(text);
  window.set_connection_degraded(line.degraded);
}

void apply_session_started(ui::AppWindow& window) {
  if (!window.get_translating()) return;
  window.set_session_started(true);
  set_session_state(window, ui::SessionState::Started, kSessionStarted);
}

void apply_direction_unavailable(ui::AppWindow& window, const app::DirectionFailure& failure,
                                 app::Direction direction, bool unavailable) {
  window.invoke_input_monitoring_changed(direction == app::Direction::Speak);
  if (window.get_session_started()) {
    set_session_state(window, ui::SessionState::Partial, kPartialRunning);
  } else {
    set_session_state(window, ui::SessionState::Connecting, kConnecting);
  }
  window.set_status_notice(unavailable ? QString() : friendly(failure.text));
}

void apply_session_failure(ui::AppWindow& window, const app::DirectionFailure& failure,
                           std::array<std::uint64_t, 2> generations,
                           const app::SharedHistory& history) {
  window.set_translating(false);
  set_session_state(window, ui::SessionState::Failed, kConnectionFailed);
  // A connection that was made and could not be restored is told apart from one never made.
  window.set_session_connection_lost(
      is_connection_loss(EngineError::protocol(failure.text, failure.reason)));
  show_session_failure(window, session_failure_key(generations), failure.text);
  window.set_status_notice(friendly(failure.text));
  refresh_history(window, history);
}

void apply_history_refresh(ui::AppWindow& window, const app::SharedHistory& history) {
  refresh_history(window, history);
}

void apply_caption_rows(ui::AppWindow& window, const std::vector<app::CaptionRow>& rows,
                        std::string_view first_time) {
  QVariantList list;
  QVariantList times;
  list.reserve(static_cast<qsizetype>(rows.size()));
  times.reserve(static_cast<qsizetype>(rows.size()));
  for (const auto& row : rows) {
    list.push_back(QVariantMap{{"original", qtext(row.original)},
                               {"translation", qtext(row.translation)},
                               {"mine", row.mine}});
    times.push_back(qtext(row.time));
  }
  window.caption_rows_model()->replace(list);
  window.caption_live_rows_model()->replace(times);
  window.set_caption_live_text(qtext(first_time));
}

void apply_microphone_level(ui::AppWindow& window, const app::MicReading& reading) {
  if (!window.get_translating()) return;
  window.set_microphone_level(static_cast<double>(reading.level));
  window.set_microphone_activity_text(
      qtext(reading.text.empty() ? kWaitingForMicrophoneText : std::string_view(reading.text)));
}

void apply_account_check_failure(ui::AppWindow& window, std::string_view text) {
  window.invoke_stop_translation();
  window.set_translating(false);
  set_session_state(window, ui::SessionState::AccessFailed, kAccessCheckFailed);
  window.set_status_notice(qtext(readable(text)));
}

std::string session_failure_key(std::array<std::uint64_t, 2> generations) {
  return fmt::format(fmt::runtime(kMeetingFailureKey), generations[0], generations[1]);
}

void show_session_failure(ui::AppWindow& window, std::string_view key,
                          std::string_view failure_text) {
  const QString detail = qtext(key);
  if (window.get_session_failure_detail() == detail) return;
  window.set_session_failure_detail(detail);
  const std::string masked = readable(failure_text);
  log::err("VELSOR_SESSION_FAILURE detail={}", masked);
  window.set_session_failure_title(qtext(catalog::friendly_error_text(masked)));
  window.set_session_failure_visible(true);
}

void post_account_check_failure(app::UiPoster& poster, ui::AppWindowWeak window,
                                app::GenerationCounter counter, std::uint64_t generation,
                                std::string text) {
  (void)poster.post([window = std::move(window),
                     counter = std::move(counter),
                     generation,
                     text = std::move(text)] {
    if (counter->load() != generation) return;
    auto* strong = window.upgrade();
    if (!strong) return;
    apply_account_check_failure(*strong, text);
  });
}

}  // namespace velsor::program
