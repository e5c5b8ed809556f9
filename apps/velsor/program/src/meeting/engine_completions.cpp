/*
 * Writes the engine's results into the window: connection health, session state, the failure card,
 * caption lists and microphone level. What must last between calls (when inputs were seen gone,
 * the caption rows last given, the last failure key) is held by the caller and passed in by
 * reference, so one window needs the same objects each time. Several functions test the window's
 * translating flag first, and a session failure clears that flag before it writes anything else.
 * The session_started flag set at the start later decides how a failure is described. Key refusals
 * are removed from notices already shown by rebuilding the notice tree without them.
 */
#include "meeting/engine_completions.hpp"

#include <fmt/format.h>

#include <QVariantMap>
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <utility>
#include <variant>

#include "app/window_bridge.hpp"
#include "app/window_text.hpp"
#include "meeting/meeting_stop.hpp"
#include "velsor/catalog/service_names.hpp"
#include "velsor/core/log.hpp"
#include "velsor/provider-wire/redact.hpp"
#include "velsor/providers/connection_loss.hpp"

namespace velsor::program {

namespace {

// Passed through fmt::runtime, which skips the compile-time check, so the two placeholders must be
// kept in step with the two arguments in session_failure_key.
constexpr std::string_view kMeetingFailureKey = "meeting:{}:{}";

// The health lines of one direction (speak first, listen second).
struct HealthKinds {
  NoticeKind recovering;    // attempt, total: the managed service's own count
  NoticeKind reconnecting;  // whole seconds since the loss
  NoticeKind recovered;
  // Shown for a direction that is down while the other one runs; `waiting` takes its place when
  // the other does not run either.
  NoticeKind other_goes;
  NoticeKind waiting;
  NoticeKind no_reply;
};
// Indexed by velsor::index_of and filled by position. All the members have the same type, so the
// compiler would not notice two swapped entries.
constexpr HealthKinds kHealthKinds[] = {
    {NoticeKind::speak_recovering,
     NoticeKind::speak_reconnecting,
     NoticeKind::speak_recovered,
     NoticeKind::speak_recovery_failed,
     NoticeKind::speak_waiting,
     NoticeKind::speak_no_reply},
    {NoticeKind::listen_recovering,
     NoticeKind::listen_reconnecting,
     NoticeKind::listen_recovered,
     NoticeKind::listen_recovery_failed,
     NoticeKind::listen_waiting,
     NoticeKind::listen_no_reply},
};

// False for a record without a status, so a direction that has reported nothing is not taken for
// one that is down.
bool is_unavailable(const engine_loop::DirectionStatusRecord& record) {
  return record.status &&
         std::holds_alternative<api::direction_status::Unavailable>(*record.status);
}

// What a log or a person may read of a failure's words: every credential masked.
std::string readable(std::string_view failure_text) {
  return provider_wire::redact_credentials(failure_text);
}

// Sets state and text together so that the two cannot disagree.
void set_session_state(ui::AppWindow& window, ui::SessionState::Value state, NoticeKind text) {
  window.set_session_state(state);
  window.show_session_status_text(Notice(text));
}

}  // namespace

// Each direction adds at most one line, and each branch decides for itself which flags it raises:
// a recovered direction has a line but no flag, and an answering one has neither.
HealthLine direction_health(const std::array<engine_loop::DirectionStatusRecord, 2>& records,
                            std::array<std::uint64_t, 2> generations,
                            std::chrono::steady_clock::time_point now,
                            const InputsSeenGone& inputs_gone) {
  HealthLine out;
  std::vector<Notice> lines;
  for (auto d : velsor::kDirections) {
    const auto i = velsor::index_of(d);
    const auto& record = records[i];
    // A record of generation 4 checked against a current 5 adds nothing, so trouble of a replaced
    // run does not show in the next.
    if (record.generation != generations[i] || !record.status) continue;
    const HealthKinds& kinds = kHealthKinds[i];
    if (const auto* retrying = std::get_if<api::direction_status::Retrying>(&*record.status)) {
      lines.push_back(Notice(kinds.recovering, {retrying->attempt, retrying->total}));
      out.degraded = true;
      out.reconnecting = true;
    } else if (const auto* lost = std::get_if<engine_loop::Reconnecting>(&*record.status)) {
      // The cast cuts to whole seconds, so 2.9 s away reads 2. The lower bound of zero covers a
      // `now` taken before the loss was stamped.
      const auto away = std::chrono::duration_cast<std::chrono::seconds>(now - lost->since);
      lines.push_back(Notice(kinds.reconnecting, {std::max<std::int64_t>(0, away.count())}));
      out.degraded = true;
      out.reconnecting = true;
    } else if (std::holds_alternative<api::direction_status::Recovered>(*record.status)) {
      const auto shown_for = std::chrono::duration_cast<std::chrono::seconds>(now - record.since);
      // Compares whole seconds, so with a limit of 4 the line still stands at 4.9 s and is gone at
      // 5.0 s.
      if (shown_for > kRecoveredLineFor) continue;
      // An input gone at the very instant of the recovery also hides the line; one last seen gone
      // before it does not.
      if (inputs_gone[i] && *inputs_gone[i] >= record.since) continue;
      lines.push_back(Notice(kinds.recovered));
    } else if (std::holds_alternative<engine_loop::NoReply>(*record.status)) {
      lines.push_back(Notice(kinds.no_reply));
      out.degraded = true;
    } else if (std::holds_alternative<engine_loop::Answering>(*record.status)) {
      continue;
    } else {
      // Any status not matched above ends here. The other direction counts as running only if its
      // record is current, it has started and it is not unavailable, so when both are down each
      // gets its waiting line.
      const auto& other = records[1 - i];
      const bool other_runs =
          other.generation == generations[1 - i] && other.started && !is_unavailable(other);
      lines.push_back(Notice(other_runs ? kinds.other_goes : kinds.waiting));
      out.degraded = true;
    }
  }
  out.notice = texts::notice_lines(std::move(lines));
  return out;
}

namespace {

// Given an empty line, this clears the text and both flags, which is how a stopped or failed run
// loses its health display.
void show_health_line(ui::AppWindow& window, HealthLine line) {
  if (window.shown_connection_health_text() != line.notice) {
    window.show_connection_health_text(std::move(line.notice));
  }
  window.set_connection_degraded(line.degraded);
  window.set_session_reconnecting(line.reconnecting);
}

}  // namespace

void apply_connection_health(ui::AppWindow& window,
                             const std::array<engine_loop::DirectionStatusRecord, 2>& records,
                             std::array<std::uint64_t, 2> generations,
                             std::chrono::steady_clock::time_point now,
                             InputsSeenGone& inputs_gone) {
  HealthLine line;
  if (window.get_translating()) {
    // Speak's input is the microphone, listen's the other side's audio.
    const std::array available{window.get_speak_available(), window.get_listen_available()};
    // The stamp is renewed on each call while the input is away, so it ends as the last time it
    // was seen gone. This must come before direction_health, which reads the stamps in the same
    // call.
    for (std::size_t i = 0; i < available.size(); ++i) {
      if (!available[i]) inputs_gone[i] = now;
    }
    line = direction_health(records, generations, now, inputs_gone);
  }
  show_health_line(window, std::move(line));
}

void apply_session_started(ui::AppWindow& window) {
  // A start notice that arrives after translation stopped must not set session_started, because
  // session_failure_kind takes that flag as proof that the run went live.
  if (!window.get_translating()) return;
  window.set_session_started(true);
  set_session_state(window, ui::SessionState::Started, NoticeKind::session_started);
}

void apply_direction_unavailable(ui::AppWindow& window,
                                 const engine_loop::DirectionFailure& failure,
                                 velsor::Direction direction, bool unavailable) {
  window.invoke_input_monitoring_changed(direction == velsor::Direction::Speak);
  // A session that had not started stays in Connecting, since the remaining direction has yet to
  // come up.
  if (window.get_session_started()) {
    set_session_state(window, ui::SessionState::Partial, NoticeKind::partial_running);
  } else {
    set_session_state(window, ui::SessionState::Connecting, NoticeKind::connecting);
  }
  window.show_status_notice(unavailable ? Notice() : failure.notice);
}

ui::SessionFailureKind::Value session_failure_kind(providers::FailureReason reason, bool had_run) {
  // The order of the tests matters. A refused account wins even after the run went live, and
  // had_run comes before the node reasons, so node_connect_failed in a live run gives
  // ConnectionLost and not ServiceUnreachable.
  if (reason == providers::FailureReason::account_refused) {
    return ui::SessionFailureKind::AccountRefused;
  }
  if (had_run || reason == providers::FailureReason::direction_ended ||
      providers::is_connection_loss(providers::EngineError::protocol({}, reason))) {
    return ui::SessionFailureKind::ConnectionLost;
  }
  // A managed start that could not ask the service for its node never reached the translation
  // service: the card names the Velsor service, which is the one to wait for.
  if (reason == providers::FailureReason::node_request_timed_out ||
      reason == providers::FailureReason::node_connect_failed) {
    return ui::SessionFailureKind::ServiceUnreachable;
  }
  return ui::SessionFailureKind::NotConnected;
}

void apply_session_failure(ui::AppWindow& window, const engine_loop::DirectionFailure& failure,
                           std::array<std::uint64_t, 2> generations,
                           const app::SharedHistory& history, std::string& shown_failure) {
  // Cleared first so that later level readings, start notices and health updates find translation
  // off and do not write over the failed state.
  window.set_translating(false);
  // Nothing reconnects any more: the health line of the ended run goes with it at once.
  show_health_line(window, {});
  set_session_state(window, ui::SessionState::Failed, NoticeKind::connection_failed);
  // session_started must still hold this run's value here; resetting it earlier would turn a lost
  // connection into one that was not made.
  window.set_session_failure_kind(
      session_failure_kind(failure.reason, window.get_session_started()));
  // A repeated failure with the same key skips the card and the log, but the status notice and the
  // history below are refreshed regardless.
  show_session_failure(
      window, shown_failure, session_failure_key(generations), failure.text, failure.notice);
  window.show_status_notice(failure.notice);
  refresh_history_list(window, history);
}

void apply_history_refresh(ui::AppWindow& window, const app::SharedHistory& history) {
  refresh_history_list(window, history);
}

namespace {

// The row's time is left out because it goes to a separate list in apply_caption_rows.
QVariant caption_row_value(const app::CaptionRow& row) {
  return QVariantMap{{"original", qtext(row.original)},
                     {"translation", qtext(row.translation)},
                     {"translation_done", qtext(row.translation_done)},
                     {"awaiting_translation", row.awaiting_translation},
                     {"mine", row.mine}};
}

// Time is compared too, although it is not in the row's map, because one kept count serves both
// the row list and the time list.
bool same_row(const app::CaptionRow& a, const app::CaptionRow& b) {
  return a.mine == b.mine && a.original == b.original && a.translation == b.translation &&
         a.time == b.time && a.translation_done == b.translation_done &&
         a.awaiting_translation == b.awaiting_translation;
}

// How `rows` follows `before`: the first rows of `before` that leave, and how many rows after
// them `rows` keeps unchanged. Empty when `rows` does not start with a row of `before` (nor
// `before` is empty).
std::optional<std::pair<std::size_t, std::size_t>> follows(
    const std::vector<app::CaptionRow>& before, const std::vector<app::CaptionRow>& rows) {
  // With before A B C D and rows B C D E, dropped becomes 1 and kept 3, leaving E as the tail. If
  // D's translation has grown as well, kept is 2 and the tail is the new D and E.
  std::size_t dropped = 0;
  if (!before.empty() && !rows.empty()) {
    // A window that moved on by one row finds its new first row at once.
    while (dropped < before.size() && !same_row(before[dropped], rows.front())) ++dropped;
    if (dropped == before.size()) return std::nullopt;
  }
  // Stops at the end of the shorter range, so neither is overrun when rows were removed from the
  // end. Both counts are zero when either list is empty.
  const auto same = std::mismatch(before.begin() + static_cast<std::ptrdiff_t>(dropped),
                                  before.end(),
                                  rows.begin(),
                                  rows.end(),
                                  same_row);
  const auto kept = static_cast<std::size_t>(same.second - rows.begin());
  return std::pair{dropped, kept};
}

}  // namespace

void apply_caption_rows(ui::AppWindow& window, ShownCaptionRows& shown,
                        const std::vector<app::CaptionRow>& rows, std::string_view first_time) {
  ui::ListModel* row_list = window.caption_rows_model();
  ui::ListModel* time_list = window.caption_live_rows_model();
  // Both revisions must match, because a single change is applied to both lists and would land on
  // the wrong rows in one that was written elsewhere.
  const bool lists_as_shown =
      row_list->revision() == shown.rows_revision && time_list->revision() == shown.times_revision;
  const auto change = lists_as_shown ? follows(shown.rows, rows) : std::nullopt;
  const std::size_t dropped = change ? change->first : 0;
  const std::size_t kept = change ? change->second : 0;
  QVariantList tail;
  QVariantList times;
  tail.reserve(static_cast<qsizetype>(rows.size() - kept));
  times.reserve(static_cast<qsizetype>(rows.size() - kept));
  // Starts after the kept rows, or at 0 when there is no usable change, in which case the tail is
  // the complete list for replace.
  for (std::size_t i = kept; i < rows.size(); ++i) {
    tail.push_back(caption_row_value(rows[i]));
    times.push_back(qtext(rows[i].time));
  }
  if (change) {
    const auto drop = static_cast<qsizetype>(dropped);
    const auto keep = static_cast<qsizetype>(kept);
    row_list->move_on(drop, keep, tail);
    time_list->move_on(drop, keep, times);
  } else {
    row_list->replace(tail);
    time_list->replace(times);
  }
  shown.rows = rows;
  // Read after the writes above; an earlier value would make the next call take this function's
  // own update for a foreign one.
  shown.rows_revision = row_list->revision();
  shown.times_revision = time_list->revision();
  window.set_caption_live_text(qtext(first_time));
}

void apply_microphone_level(ui::AppWindow& window, const engine_loop::MicReading& reading) {
  if (!window.get_translating()) return;
  window.set_microphone_level(static_cast<double>(reading.level));
  // An empty reading notice is replaced by the waiting text, so the activity line does not go
  // blank.
  window.show_microphone_activity_text(
      reading.notice.empty() ? Notice(NoticeKind::waiting_for_microphone) : reading.notice);
}

void apply_account_check_failure(ui::AppWindow& window, const Notice& notice) {
  // The stop comes first so that the access failure written below stands over any state the stop
  // itself leaves.
  window.invoke_stop_translation();
  window.set_translating(false);
  set_session_state(window, ui::SessionState::AccessFailed, NoticeKind::access_check_failed);
  window.show_status_notice(notice);
}

namespace {

// Whether `notice` is of one of `kinds`, however it wraps it (behind the direction or the
// output that met it first).
bool carries(const Notice& notice, std::initializer_list<NoticeKind> kinds) {
  // Looks at the notice itself, then descends into each argument that is a notice; plain arguments
  // yield null and are passed over.
  if (std::ranges::find(kinds, notice.kind()) != kinds.end()) return true;
  return std::ranges::any_of(notice.args(), [kinds](const texts::NoticeArg& arg) {
    const Notice* nested = arg.notice();
    return nested != nullptr && carries(*nested, kinds);
  });
}

// The advice of the translation-stopped notice when the run's end is no fault of the network or
// the devices: the balance ran out (top up), or the service ended the sign-in (sign in again).
// None for every other failure.
Notice failure_advice(const Notice& notice) {
  // Balance is tested first, so a notice that carries both causes gets the top-up advice.
  if (carries(notice,
              {NoticeKind::insufficient_balance_retry, NoticeKind::balance_exhausted_stopped})) {
    return Notice(NoticeKind::balance_exhausted_stopped);
  }
  if (carries(notice, {NoticeKind::sign_in_expired, NoticeKind::access_expired_sign_in_again})) {
    return Notice(NoticeKind::sign_in_expired);
  }
  return {};
}

}  // namespace

std::string session_failure_key(std::array<std::uint64_t, 2> generations) {
  // Speak comes first: generations 4 and 7 give "meeting:4:7". A new generation in either
  // direction makes a new key, so the next run's failure can be shown again.
  return fmt::format(fmt::runtime(kMeetingFailureKey), generations[0], generations[1]);
}

bool sign_in_page_shown(const ui::AppWindow& window) {
  return window.get_sign_in_required() && !window.get_signed_in();
}

void show_session_failure(ui::AppWindow& window, std::string& shown_key, std::string_view key,
                          std::string_view failure_text, Notice notice,
                          ui::DeviceFailure::Value device) {
  if (shown_key == key) return;
  // Remembered and logged before the sign-in check, so a failure hidden by that page keeps its log
  // line and is not raised later for the same key.
  shown_key = std::string(key);
  log::err("VELSOR_SESSION_FAILURE key={} detail={}", key, readable(failure_text));
  if (sign_in_page_shown(window)) return;
  // The advice has to be taken from the notice before the next line moves it into the title.
  window.show_session_failure_body(failure_advice(notice));
  window.show_session_failure_title(std::move(notice));
  window.set_session_failure_device(device);
  // Made visible last, once title, body and device belong to this failure.
  window.set_session_failure_visible(true);
}

namespace {

Notice without_named_refusal(const Notice& notice, const Notice& service) {
  // The first argument names the service, so a refusal of another service's key stays.
  if (notice.kind() == NoticeKind::key_refused_by_named_service && !notice.args().empty() &&
      notice.args().front() == texts::NoticeArg(service)) {
    return {};
  }
  // Lists can lose one entry and still read well; any other kind needs its arguments, so it goes
  // as a whole. A list of this refusal and a timeout keeps the timeout, while a direction notice
  // wrapping the refusal becomes empty.
  const bool list = notice.kind() == NoticeKind::lines || notice.kind() == NoticeKind::joined;
  std::vector<texts::NoticeArg> kept;
  for (const texts::NoticeArg& arg : notice.args()) {
    const Notice* nested = arg.notice();
    if (nested == nullptr) {
      kept.push_back(arg);
      continue;
    }
    Notice left = without_named_refusal(*nested, service);
    // Tells an argument emptied by the removal from one that was empty already, which is kept in
    // its place.
    if (left.empty() && !nested->empty()) {
      if (!list) return {};
      continue;
    }
    kept.emplace_back(std::move(left));
  }
  if (list && kept.empty()) return {};
  return Notice(notice.kind(), std::move(kept));
}

}  // namespace

Notice without_key_refusal(const Notice& notice, provider_wire::ProviderKind service) {
  return without_named_refusal(notice, catalog::service_name(service));
}

void forget_refused_key(ui::AppWindow& window, provider_wire::ProviderKind service) {
  // A notice without the refusal is rebuilt with the same kind and arguments, so it compares equal
  // and is not shown again. The card and the status line are checked separately because either can
  // hold the refusal alone.
  if (Notice lines = without_key_refusal(window.shown_session_failure_title(), service);
      lines != window.shown_session_failure_title()) {
    window.show_session_failure_title(std::move(lines));
  }
  if (Notice status = without_key_refusal(window.shown_status_notice(), service);
      status != window.shown_status_notice()) {
    window.show_status_notice(std::move(status));
  }
}

void post_account_check_failure(engine_loop::UiPoster& poster, ui::AppWindowWeak window,
                                engine_loop::GenerationCounter counter, std::uint64_t generation,
                                Notice notice) {
  (void)poster.post([window = std::move(window),
                     counter = std::move(counter),
                     generation,
                     notice = std::move(notice)] {
    // Checked when the task runs, not when it is posted: a failure posted for generation 5 must
    // not stop the session that has since moved the counter to 6.
    if (counter->load() != generation) return;
    auto* strong = window.upgrade();
    if (!strong) return;
    apply_account_check_failure(*strong, notice);
  });
}

}  // namespace velsor::program
