#include "velsor/engine/usage_recorder.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "velsor/provider-wire/redact.hpp"

namespace velsor::engine {

namespace {

// The least time a connection that was made shows: a provider that answered the set-up and failed
// within the same millisecond still made the session, and its bill must not read as that of a
// connect that never reached it (which keeps no archived session).
constexpr std::uint64_t kShortestConnectedMs = 1;

using provider_wire::BillFailure;
using provider_wire::BillReason;

std::uint64_t epoch_ms(std::chrono::system_clock::time_point t) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool count_ok(const std::optional<double>& c) {
  return !c || (std::isfinite(*c) && *c >= 0.0);
}

bool counts_ok(const provider_wire::TokenUsage& u) {
  return count_ok(u.total_tokens) && count_ok(u.input_tokens) && count_ok(u.output_tokens) &&
         count_ok(u.input_audio_tokens) && count_ok(u.input_text_tokens) &&
         count_ok(u.input_image_tokens) && count_ok(u.output_audio_tokens) &&
         count_ok(u.output_text_tokens);
}

provider_wire::TokenUsage counts_only(const provider_wire::TokenUsage& u) {
  provider_wire::TokenUsage out = u;
  out.response_id.clear();
  out.cumulative = false;
  return out;
}

// The notice with every value and reason it holds masked, as the failure's words are: the
// notice goes to the archive's file with them.
texts::Notice masked(const texts::Notice& notice) {
  std::vector<texts::NoticeArg> args;
  args.reserve(notice.args().size());
  for (const texts::NoticeArg& arg : notice.args()) {
    switch (arg.form()) {
      case texts::NoticeArg::Form::value:
        args.emplace_back(provider_wire::redact_credentials(arg.text()));
        break;
      case texts::NoticeArg::Form::reason:
        args.emplace_back(texts::Reason{provider_wire::redact_credentials(arg.text())});
        break;
      case texts::NoticeArg::Form::notice:
        args.emplace_back(masked(*arg.notice()));
        break;
    }
  }
  return texts::Notice(notice.kind(), std::move(args));
}

}  // namespace

std::string_view model_name(provider_wire::ProviderKind kind) {
  return provider_wire::provider_model_id(kind);
}

bool usage_reports_cover_one_response(provider_wire::ProviderKind kind) {
  // The OpenAI realtime reference gives a response's usage as that response's alone. The others'
  // references do not settle it: their reports are taken as they are flagged.
  return kind == provider_wire::ProviderKind::OpenAiTranslate;
}

UsageRecorder::UsageRecorder(BillIdentity identity, Direction source,
                             provider_wire::ProviderKind kind, UsageClocks clocks)
    : kind_(kind), sender_(std::move(identity.sender)), clocks_(std::move(clocks)) {
  bill_.id = std::move(identity.id);
  bill_.direction = source;
  bill_.model = std::string(model_name(kind));
  bill_.provider = kind;
  bill_.started_at_ms = epoch_ms(clocks_.wall());
}

UsageRecorder::~UsageRecorder() {
  finish();
}

void UsageRecorder::mark_connected() {
  connected_at_ = clocks_.monotonic();
}

void UsageRecorder::mark_ended() {
  end();
}

void UsageRecorder::end() {
  if (ended_) return;
  if (connected_at_) {
    const auto elapsed = clocks_.monotonic() - *connected_at_;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    bill_.connected_ms =
        std::max(kShortestConnectedMs, ms < 0 ? 0 : static_cast<std::uint64_t>(ms));
  }
  bill_.ended_at_ms = epoch_ms(clocks_.wall());
  ended_ = true;
}

void UsageRecorder::set_failure(provider_wire::BillFailure failure) {
  failure.code = provider_wire::redact_credentials(failure.code);
  failure.words = provider_wire::redact_credentials(failure.words);
  failure.notice = masked(failure.notice);
  bill_.failure = std::move(failure);
}

void UsageRecorder::apply_event(const providers::ProviderEvent& event) {
  if (event.is<providers::ProviderEvent::Closed>()) {
    bill_.finalized = true;
  } else if (event.is<providers::ProviderEvent::Failed>()) {
    const auto& failed = event.as<providers::ProviderEvent::Failed>();
    if (!failed.text && failed.code.empty()) {
      set_failure(BillFailure::of(BillReason::session_interrupted));
    } else {
      set_failure(BillFailure::failed(failed.code, failed.text.value_or(std::string())));
    }
  } else if (event.is<providers::ProviderEvent::Notice>()) {
    if (event.as<providers::ProviderEvent::Notice>().kind ==
        providers::ProviderNotice::usage_unavailable) {
      bill_.failure = BillFailure::of(BillReason::usage_unavailable);
    }
  } else if (event.is<providers::ProviderEvent::Usage>()) {
    apply_usage(event.as<providers::ProviderEvent::Usage>().usage);
  }
}

void UsageRecorder::apply_usage(const provider_wire::TokenUsage& usage) {
  if (!usage.response_id.empty()) {
    if (!seen_event_ids_.insert(usage.response_id).second) return;
  }
  if (!counts_ok(usage)) {
    bill_.failure = BillFailure::of(BillReason::usage_unavailable);
    return;
  }
  // A report without a usable total is marked, yet its counts still count.
  const auto total = usage.total();
  if (!total || !std::isfinite(*total) || *total < 0.0) {
    bill_.failure = BillFailure::of(BillReason::usage_unavailable);
  }
  const bool per_response = usage_reports_cover_one_response(kind_) && !usage.response_id.empty();
  if (usage.cumulative && !per_response) {
    provider_wire::TokenUsage snapshot = counts_only(usage);
    if (earlier_connections_) {
      provider_wire::TokenUsage sum = *earlier_connections_;
      sum.accumulate(snapshot);
      snapshot = sum;
    }
    if (bill_.tokens) {
      const auto stored = bill_.tokens->total();
      const auto now = snapshot.total();
      if (stored && now && *now < *stored) {
        bill_.failure = BillFailure::of(BillReason::snapshot_regressed);
        return;
      }
    }
    bill_.tokens = snapshot;
    return;
  }
  if (!bill_.tokens) bill_.tokens = provider_wire::TokenUsage{};
  bill_.tokens->accumulate(usage);
}

void UsageRecorder::begin_connection() {
  earlier_connections_ = bill_.tokens;
}

void UsageRecorder::finish() {
  end();
  if (sent_) return;
  if (!bill_.finalized && !bill_.failure) {
    bill_.failure = BillFailure::of(BillReason::session_interrupted);
  }
  (void)sender_.try_send(bill_);  // a closed channel drops the bill
  sent_ = true;
}

void UsageRecorder::discard() {
  end();
  sent_ = true;
}

}  // namespace velsor::engine
