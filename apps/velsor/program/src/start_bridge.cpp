/*
 * Hands a refused start's access failure to the window's poster, together with its generation and
 * the counter of its direction.
 */
#include "start_bridge.hpp"

#include "engine_completions.hpp"
#include "velsor/async/watch.hpp"

namespace velsor::program {

void WindowStartFailures::post_access_failure(app::Direction direction, std::uint64_t generation,
                                              std::string text) {
  post_account_check_failure(
      *poster_, window_, generations_[app::index_of(direction)], generation, std::move(text));
}

}  // namespace velsor::program
