#include "velsor/core/thread.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <new>
#include <system_error>

#include "velsor/core/log.hpp"

namespace velsor {

struct JoinHandle::Shared {
  std::string name;
  std::atomic<bool> finished{false};
  std::mutex mutex;
  std::condition_variable ended;  // notified under `mutex` once `finished` is raised
  std::optional<std::string> failure;
};

namespace {

// Full names of the threads started here and not yet ended. An entry is made by the spawner before
// the thread starts, so the name is listed as soon as spawn_named returns, and removed by the
// thread itself as its last act.
std::mutex g_registry_mutex;
// Never destroyed: a detached thread may still end while the process exits.
std::list<std::string>& registry() {
  static auto* names = new std::list<std::string>;
  return *names;
}

std::list<std::string>::iterator register_name(const std::string& name) {
  std::lock_guard lock(g_registry_mutex);
  return registry().insert(registry().end(), name);
}

void unregister_name(std::list<std::string>::iterator it) {
  std::lock_guard lock(g_registry_mutex);
  registry().erase(it);
}

thread_local std::string t_name;

}  // namespace

std::string os_thread_name(std::string_view full_name) {
  constexpr std::size_t kLimit = 15;
  if (full_name.size() <= kLimit) return std::string(full_name);
  std::size_t cut = kLimit;
  // Step back over continuation bytes so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(full_name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(full_name.substr(0, cut));
}

std::string current_thread_name() {
  return t_name;
}

std::vector<std::string> live_thread_names() {
  std::lock_guard lock(g_registry_mutex);
  std::vector<std::string> out;
  for (auto& name : registry()) out.push_back(name);
  return out;
}

Result<JoinHandle, ThreadRefusal> spawn_named(std::string name,
                                              std::move_only_function<void()> body) {
  auto shared = std::make_shared<JoinHandle::Shared>();
  shared->name = name;
  const auto entry = register_name(name);
  JoinHandle handle;
  try {
    handle.thread_ = std::thread([shared, entry, body = std::move(body)]() mutable {
      const std::string os_name = os_thread_name(shared->name);
      pthread_setname_np(pthread_self(), os_name.c_str());
      t_name = shared->name;
      try {
        body();
      } catch (const std::exception& e) {
        std::lock_guard lock(shared->mutex);
        shared->failure = e.what();
      } catch (...) {
        std::lock_guard lock(shared->mutex);
        shared->failure = "unknown exception";
      }
      try {
        body = nullptr;  // the body's captures go while the thread is still registered
      } catch (...) {
        std::lock_guard lock(shared->mutex);
        if (!shared->failure) shared->failure = "exception while releasing the thread body";
      }
      std::optional<std::string> failure;
      {
        std::lock_guard lock(shared->mutex);
        failure = shared->failure;
      }
      if (failure) log::err("VELSOR_THREAD name={} panicked: {}", shared->name, *failure);
      unregister_name(entry);
      t_name.clear();
      std::lock_guard lock(shared->mutex);
      shared->finished.store(true, std::memory_order_release);
      shared->ended.notify_all();
    });
  } catch (const std::system_error& e) {
    unregister_name(entry);
    return std::unexpected(ThreadRefusal{e.code().value(), e.code().message()});
  } catch (const std::bad_alloc&) {
    // The thread's start state could not be allocated: the system is out of memory.
    unregister_name(entry);
    return std::unexpected(ThreadRefusal{ENOMEM, std::generic_category().message(ENOMEM)});
  }
  handle.shared_ = std::move(shared);
  return handle;
}

JoinHandle& JoinHandle::operator=(JoinHandle&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(other.thread_);
    shared_ = std::move(other.shared_);
  }
  return *this;
}

JoinHandle::~JoinHandle() {
  if (thread_.joinable()) thread_.detach();
}

Result<void> JoinHandle::join() {
  if (!thread_.joinable()) return fail("thread already joined");
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
    return {};
  }
  thread_.join();
  std::lock_guard lock(shared_->mutex);
  if (shared_->failure) return fail(*shared_->failure);
  return {};
}

std::optional<Result<void>> JoinHandle::join_for(std::chrono::milliseconds limit) {
  if (!thread_.joinable()) return fail("thread already joined");
  if (thread_.get_id() != std::this_thread::get_id()) {
    std::unique_lock lock(shared_->mutex);
    if (!shared_->ended.wait_for(
            lock, limit, [&] { return shared_->finished.load(std::memory_order_acquire); })) {
      return std::nullopt;
    }
  }
  return join();
}

bool JoinHandle::is_finished() const {
  return shared_ && shared_->finished.load(std::memory_order_acquire);
}

const std::string& JoinHandle::name() const {
  static const std::string empty;
  return shared_ ? shared_->name : empty;
}

}  // namespace velsor
