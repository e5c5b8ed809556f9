/*
 * Carries account failures, both from refused starts and from checks of running sessions, to the
 * window through post_account_check_failure. Each failure travels with the generation of its start
 * and the counter of its direction, so that a failure from a superseded start can be told from a
 * present one.
 */
#include "meeting/start_bridge.hpp"

#include "meeting/engine_completions.hpp"
#include "velsor/account/account_check.hpp"
#include "velsor/async/watch.hpp"
#include "velsor/engine_loop/engine_loop.hpp"

namespace velsor::program {

void WindowStartFailures::post_access_failure(velsor::Direction direction, std::uint64_t generation,
                                              texts::Notice notice) {
  post_account_check_failure(
      *poster_, window_, generations_[velsor::index_of(direction)], generation, std::move(notice));
}

void WindowAccountChecks::spawn_account_check(const engine_loop::StartContext& loop,
                                              const account::AccountService& account,
                                              bool personal_mode, velsor::Direction direction,
                                              std::uint64_t generation,
                                              async::watch::Receiver<bool> stop) {
  // A personal-key start leaves before any task is made.
  if (personal_mode) return;
  // The counter moves on with later starts while generation stays fixed; the check and its
  // lost_access handler carry both so that the two can be compared.
  const auto& counter = generations_[velsor::index_of(direction)];
  account::AccountCheck check{
      .service = account,
      .stop = std::move(stop),
      .generation = counter,
      .start_generation = generation,
      // The check's task holds shared handles only: the poster, the window's weak handle and
      // the counter, never the program.
      .lost_access =
          [poster = poster_, window = window_, counter, generation](texts::Notice notice) {
            post_account_check_failure(*poster, window, counter, generation, std::move(notice));
          },
  };
  account::spawn_account_check(loop.executor(), std::move(check));
}

}  // namespace velsor::program
