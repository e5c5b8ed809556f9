#pragma once
// The usage bill of one provider session of a meeting direction: which direction and model it
// served, when, how long it was connected, the tokens the provider reported and whether the
// provider confirmed its final usage.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "velsor/async/channel.hpp"
#include "velsor/provider-wire/token_usage.hpp"
#include "velsor/provider-wire/usage_bill.hpp"
#include "velsor/providers/provider_session.hpp"

namespace velsor::engine {

using velsor::provider_wire::UsageBill;

using BillSender = async::chan::Sender<provider_wire::UsageBill>;

struct BillIdentity {
  std::string id;
  BillSender sender;  // of an unbounded channel, so that sending never waits
};

std::string_view model_name(provider_wire::ProviderKind kind);

// How a provider's usage reports add up: each one a snapshot of the session so far (the later
// replaces the earlier), or, for reports that cover one response each, a sum over responses.
bool usage_reports_cover_one_response(provider_wire::ProviderKind kind);

// Clocks of the recorder; tests set their own.
struct UsageClocks {
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<std::chrono::system_clock::time_point()> wall = [] {
    return std::chrono::system_clock::now();
  };
};

// Belongs to one drive loop's task; never shared between threads.
class UsageRecorder {
 public:
  UsageRecorder(BillIdentity identity, Direction source, provider_wire::ProviderKind kind,
                UsageClocks clocks = {});
  UsageRecorder(const UsageRecorder&) = delete;
  UsageRecorder& operator=(const UsageRecorder&) = delete;
  // Finishes the bill when nobody did.
  ~UsageRecorder();

  void mark_connected();
  bool connected() const { return connected_at_.has_value(); }
  void mark_ended();
  // Marks the bill incomplete for `failure`, its code and words with credentials masked; a later
  // failure replaces an earlier one.
  void set_failure(provider_wire::BillFailure failure);
  void apply_event(const providers::ProviderEvent& event);
  // The session goes on over a new provider connection: a running total that connection
  // reports counts from what the earlier connections used, so the session keeps one bill.
  void begin_connection();
  // Ends and sends the bill, once.
  void finish();
  // Ends the recorder without a bill: the session never reached its provider.
  void discard();

  bool finalized() const { return bill_.finalized; }
  const provider_wire::UsageBill& bill() const { return bill_; }

 private:
  void end();
  void apply_usage(const provider_wire::TokenUsage& usage);

  provider_wire::UsageBill bill_;
  provider_wire::ProviderKind kind_;
  BillSender sender_;
  UsageClocks clocks_;
  std::optional<std::chrono::steady_clock::time_point> connected_at_;
  std::set<std::string> seen_event_ids_;
  // What the connections before the current one used; running totals add to it.
  std::optional<provider_wire::TokenUsage> earlier_connections_;
  bool ended_ = false;
  bool sent_ = false;
};

}  // namespace velsor::engine
