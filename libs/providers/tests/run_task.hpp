/*
 * Wraps a coroutine so its result or exception lands in locals of the call, then drives the event
 * loop on the calling thread until it finishes or the bound passes.
 */
#pragma once
// Runs coroutines to completion on a private io_context, with a generous bound.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

namespace velsor::test {

class Runtime {
 public:
  template <class T>
  T run(boost::asio::awaitable<T> task, std::chrono::seconds bound = std::chrono::seconds(60)) {
    std::optional<T> out;
    std::exception_ptr error;
    bool done = false;
    boost::asio::co_spawn(io_, store(std::move(task), out), [&](std::exception_ptr e) {
      error = e;
      done = true;
    });
    io_.restart();
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done && std::chrono::steady_clock::now() < until) {
      // Waits at most 100 ms a turn, so the bound is checked even while no handler is ready.
      io_.run_one_for(std::chrono::milliseconds(100));
      // Running out of work stops the context; without this, later turns would return at once.
      io_.restart();
    }
    if (error) std::rethrow_exception(error);
    if (!out) throw std::runtime_error("task did not finish within its bound");
    return std::move(*out);
  }

  boost::asio::io_context& io() { return io_; }

 private:
  template <class T>
  static boost::asio::awaitable<void> store(boost::asio::awaitable<T> task, std::optional<T>& out) {
    // Built in place, so T needs no default constructor.
    out.emplace(co_await std::move(task));
  }

  boost::asio::io_context io_;
};

}  // namespace velsor::test
