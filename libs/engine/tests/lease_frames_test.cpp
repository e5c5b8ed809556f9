// The client lease fed with the control channel's typed frames: each step takes only its own
// kind of frame.
#include <gtest/gtest.h>

#include "velsor/api/control_frames.hpp"
#include "velsor/lease/client_lease.hpp"

namespace velsor {
namespace {

using namespace lease;
using namespace std::chrono_literals;
using R = LeaseRejection;

// Each time given to a lease is a fixed offset from this instant, so the outcome doesn't depend on
// when the test runs.
const Instant t0 = Instant{} + 1000s;

// The parse result is dereferenced unchecked, so `text` must be a well-formed id.
api::OpaqueId id(const char* text) {
  return *api::parse_opaque_session_media_id(text);
}

// Carries the same run, runtime and client ids as kIdentity, so a scope differs from the lease's
// own only in its epoch.
api::Scope wire_scope(std::uint64_t epoch) {
  return api::Scope{api::Identity{api::RunIdentity{id("run-1"), 3}, id("rt-1"), id("client-1")},
                    epoch};
}

// The default epoch 5 is the one the lease accepts after step() attaches it with 4; 7 is refused.
api::ServerFrame bound(std::uint64_t epoch = 5) {
  return api::server_frame::Bound{1, wire_scope(epoch), api::LeasePhase::active, 6000};
}
api::ServerFrame challenge(std::uint64_t seq = 1) {
  return api::server_frame::Challenge{wire_scope(5), seq};
}
api::ServerFrame renewed(std::uint64_t seq = 1) {
  return api::server_frame::Renewed{wire_scope(5), seq, 6000};
}
// The scope is the one the lease is bound to, so a refusal comes from the frame's kind and not
// from its scope.
api::ServerFrame output_events() {
  api::server_frame::OutputEvents e;
  e.scope = wire_scope(5);
  return e;
}
api::ServerFrame input_submissions() {
  api::server_frame::InputSubmissions i;
  i.batch.scope = wire_scope(5);
  return i;
}
api::ServerFrame stopped() {
  return api::server_frame::Stopped{};
}
api::ServerFrame error_frame() {
  return api::server_frame::Error{"E"};
}

// Must stay equal to the ids in wire_scope(), or the frames meant to be accepted would no longer
// match the lease.
const Identity kIdentity{{"run-1", 3}, "rt-1", "client-1"};

enum class Step { bound, challenge, renewed, scope };

// Runs one step with `frame` on a lease that is ready for it.
LeaseResult<> step(Step s, const api::ServerFrame& frame) {
  // A new lease for each call keeps one frame's effect from reaching the next case.
  ClientLease lease(kIdentity, false, t0);
  auto token = lease.attach(t0, 4)->token;
  if (s == Step::bound) return lease.on_bound_frame(t0 + 10ms, token, frame);
  EXPECT_TRUE(lease.on_bound_frame(t0 + 10ms, token, bound()));
  if (s == Step::scope) return lease.check_frame_scope(t0 + 20ms, token, frame);
  if (s == Step::challenge) {
    auto r = lease.on_challenge_frame(t0 + 20ms, token, frame);
    // A challenge's success carries a value, which is checked here and dropped so that all steps
    // share one result type.
    if (!r) return std::unexpected(r.error());
    EXPECT_EQ(r->challenge_seq, 1u);
    return {};
  }
  // A renewal answers a challenge, so challenge 1 is taken first and `frame` follows 10 ms later
  // with the same default sequence number.
  EXPECT_TRUE(lease.on_challenge_frame(t0 + 20ms, token, challenge()));
  return lease.on_renewed_frame(t0 + 30ms, token, frame);
}

TEST(LeaseFrames, EachStepTakesOnlyItsOwnKind) {
  struct Case {
    Step step;
    std::vector<api::ServerFrame> accepted;
    std::vector<api::ServerFrame> refused;
  };
  // Each row's two lists together hold all seven frame builders, so a new kind belongs in every
  // row.
  const Case cases[] = {
      {Step::bound,
       {bound()},
       {challenge(), renewed(), output_events(), input_submissions(), stopped(), error_frame()}},
      {Step::challenge,
       {challenge()},
       {bound(), renewed(), output_events(), input_submissions(), stopped(), error_frame()}},
      {Step::renewed,
       {renewed()},
       {bound(), challenge(), output_events(), input_submissions(), stopped(), error_frame()}},
      {Step::scope,
       {output_events(), input_submissions()},
       {bound(), challenge(), renewed(), stopped(), error_frame()}},
  };
  for (const auto& c : cases) {
    for (const auto& frame : c.accepted) {
      EXPECT_TRUE(step(c.step, frame)) << int(c.step) << " kind " << frame.index();
    }
    for (const auto& frame : c.refused) {
      auto r = step(c.step, frame);
      // Stops before error() is read, which is undefined on a result that holds success.
      ASSERT_FALSE(r) << int(c.step) << " kind " << frame.index();
      EXPECT_EQ(r.error(), R::InvalidFrame) << int(c.step) << " kind " << frame.index();
    }
  }
}

TEST(LeaseFrames, TheTypedScopeIsCheckedLikeTheLeasesOwn) {
  // A bound frame of the wrong control epoch, and a submission of another epoch once bound.
  EXPECT_EQ(step(Step::bound, bound(7)).error(), R::InvalidFrame);
  // The kind is right for this step and only epoch 6 differs from the bound 5, hence ScopeMismatch
  // and not InvalidFrame.
  api::server_frame::InputSubmissions other;
  other.batch.scope = wire_scope(6);
  EXPECT_EQ(step(Step::scope, other).error(), R::ScopeMismatch);
}

}  // namespace
}  // namespace velsor
