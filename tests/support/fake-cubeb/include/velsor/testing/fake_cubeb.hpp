/*
 * Gives the engine tables of static functions that act on one FakeCubeb at a time. The context
 * handle is that object's own address and a stream handle is the address of a FakeStream, so the
 * functions cast handles back to reach their state. A test creates the fake, sets its results and
 * devices, passes api() to the code under test, then drives the recorded streams and reads the
 * counters. mutex_ guards the device lists, the stream list and the counters, but not the plain
 * result fields. FakeWatch does the same job for device change notices.
 */
#pragma once
// An in-process stand-in for libcubeb behind the engine's function table: a scripted device
// list and result codes, and streams whose callbacks the test drives by hand.
#include <cubeb/cubeb.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "velsor/platform/com.hpp"
#include "velsor/platform/cubeb_api.hpp"
#include "velsor/platform/device_watch.hpp"

namespace velsor::audio::fake {

// How a device appears in an enumeration. Without an id its device_id is null, while its devid is
// an empty string unless default_sentinel makes that null too.
struct FakeDevice {
  std::optional<std::string> id;
  std::string name;
  std::uint32_t rate = 48000;
  std::uint32_t max_channels = 2;
  cubeb_device_state state = CUBEB_DEVICE_STATE_ENABLED;
  cubeb_device_pref preferred = CUBEB_DEVICE_PREF_NONE;
  bool default_sentinel = false;  // the library names it with a null handle
  bool no_name = false;
};

// What stream_init was given, plus flags for the calls made on the stream since. The callbacks run
// on whichever thread calls the helpers below.
struct FakeStream {
  std::string device;
  bool input = false;
  cubeb_stream_params params{};
  std::uint32_t latency = 0;
  cubeb_data_callback data = nullptr;
  cubeb_state_callback state = nullptr;
  cubeb_device_changed_callback device_changed = nullptr;
  void* user = nullptr;
  // Set by the stream library's calls, which the audio controller makes on its control thread
  // at passes of its own, and read by the test on its thread.
  std::atomic<bool> started = false;
  std::atomic<bool> stopped = false;
  std::atomic<bool> destroyed = false;

  // Plays one capture callback: samples go in as input and there is no output buffer. The result
  // is the callback's own return value. pull_output is the mirror image for playback.
  long feed_input(const float* samples, long frames) {
    return data(nullptr, user, samples, nullptr, frames);
  }
  long pull_output(float* out, long frames) { return data(nullptr, user, nullptr, out, frames); }
  void report(int s) { state(nullptr, user, static_cast<cubeb_state>(s)); }
  // Needs an earlier successful register_changed, since device_changed is null until then.
  void report_device_changed() { device_changed(user); }
};

class FakeCubeb {
 public:
  // Registers this object for the table functions, which carry no state of their own. A second
  // fake would replace the first, so they must not overlap in time.
  FakeCubeb() { current() = this; }
  ~FakeCubeb() { current() = nullptr; }
  // Not copyable, because handles given out hold this object's address.
  FakeCubeb(const FakeCubeb&) = delete;
  FakeCubeb& operator=(const FakeCubeb&) = delete;

  static const platform::CubebApi& api();
  static const platform::ComApi& com();
  // The apartment call fails by throwing: the thread ends without answering.
  static bool& com_throws() {
    static bool value = false;
    return value;
  }
  // What com_enter returns when it does not throw. Like com_throws and com_left_count, it belongs
  // to the process and not to a fake, so a test that changes it has to put it back.
  static std::int32_t& com_result() {
    static std::int32_t value = 0;
    return value;
  }

  // Script (set before the controller uses them; devices under the lock while it runs).
  int init_result = CUBEB_OK;
  // Called first by init, on the control thread: a server that does not answer holds it.
  std::function<void()> before_init;
  std::string backend = "pulse";
  int enumerate_result = CUBEB_OK;
  // Called first by enumerate, on the control thread: a job under way when it is called.
  std::function<void()> before_enumerate;
  int preferred_result = CUBEB_OK;
  std::uint32_t preferred_rate = 44100;
  int min_latency_result = CUBEB_OK;
  std::uint32_t min_latency = 480;
  int stream_init_result = CUBEB_OK;
  int register_result = CUBEB_OK;
  int start_result = CUBEB_OK;
  int latency_result = CUBEB_OK;
  std::uint32_t latency = 512;

  void set_devices(std::vector<FakeDevice> inputs, std::vector<FakeDevice> outputs) {
    std::lock_guard lock(mutex_);
    inputs_ = std::move(inputs);
    outputs_ = std::move(outputs);
  }

  // Observations.
  std::vector<std::shared_ptr<FakeStream>> streams() const {
    // Copies the shared pointers, so the caller can go on using the streams without the lock, even
    // after the fake is gone.
    std::lock_guard lock(mutex_);
    return streams_;
  }
  std::shared_ptr<FakeStream> last_stream() const {
    std::lock_guard lock(mutex_);
    // Null until a stream has been opened.
    return streams_.empty() ? nullptr : streams_.back();
  }
  // Up by one for each successful enumerate and down for each collection_destroy, so zero after a
  // balanced run means that no device list leaked.
  int open_collections() const {
    std::lock_guard lock(mutex_);
    return open_collections_;
  }
  bool context_alive() const {
    std::lock_guard lock(mutex_);
    return context_alive_;
  }
  int contexts_destroyed() const {
    std::lock_guard lock(mutex_);
    return contexts_destroyed_;
  }
  int com_left() const { return com_left_count(); }
  static int& com_left_count() {
    static int count = 0;
    return count;
  }

 private:
  static FakeCubeb*& current() {
    static FakeCubeb* instance = nullptr;
    return instance;
  }
  static FakeCubeb& of(cubeb* context) { return *reinterpret_cast<FakeCubeb*>(context); }
  static FakeStream& of(cubeb_stream* stream) { return *reinterpret_cast<FakeStream*>(stream); }

  static int init(cubeb** context, char const*, char const* backend_name) {
    FakeCubeb* self = current();
    // Runs before the lock is taken, so a hook that blocks here does not block a test thread that
    // calls the accessors.
    if (self->before_init) self->before_init();
    // On failure the caller's context pointer is left untouched and context_alive stays as it was.
    if (self->init_result != CUBEB_OK) return self->init_result;
    self->requested_backend = backend_name ? backend_name : "";
    std::lock_guard lock(self->mutex_);
    self->context_alive_ = true;
    *context = reinterpret_cast<cubeb*>(self);
    return CUBEB_OK;
  }
  static char const* get_backend_id(cubeb* context) { return of(context).backend.c_str(); }
  static int enumerate(cubeb* context, cubeb_device_type type, cubeb_device_collection* out) {
    FakeCubeb& self = of(context);
    // Also outside the lock: the mutex is not recursive, and a hook may call set_devices to change
    // the list that this enumeration is about to return.
    if (self.before_enumerate) self.before_enumerate();
    if (self.enumerate_result != CUBEB_OK) return self.enumerate_result;
    std::lock_guard lock(self.mutex_);
    // Any type other than output, a combined mask included, gets the input list.
    const auto& list = type == CUBEB_DEVICE_TYPE_OUTPUT ? self.outputs_ : self.inputs_;
    auto* infos = new cubeb_device_info[list.size()];
    for (std::size_t i = 0; i < list.size(); ++i) {
      const FakeDevice& d = list[i];
      cubeb_device_info info{};
      // Each string is its own heap copy, because collection_destroy frees them one by one. An id
      // of "mic" is duplicated twice, once as device_id and once as devid.
      info.device_id = d.id ? strdup(d.id->c_str()) : nullptr;
      info.devid = d.default_sentinel ? nullptr : strdup(d.id ? d.id->c_str() : "");
      info.friendly_name = d.no_name ? nullptr : strdup(d.name.c_str());
      info.type = type;
      info.state = d.state;
      info.preferred = d.preferred;
      info.max_channels = d.max_channels;
      info.default_rate = d.rate;
      infos[i] = info;
    }
    out->device = infos;
    out->count = list.size();
    ++self.open_collections_;
    return CUBEB_OK;
  }
  static int collection_destroy(cubeb* context, cubeb_device_collection* collection) {
    FakeCubeb& self = of(context);
    // The strings go first, as they are reached through the array deleted below. Null entries are
    // fine, since free ignores them.
    for (std::size_t i = 0; i < collection->count; ++i) {
      free(const_cast<char*>(collection->device[i].device_id));
      free(const_cast<char*>(collection->device[i].friendly_name));
      free(const_cast<void*>(collection->device[i].devid));
    }
    delete[] collection->device;
    collection->device = nullptr;
    collection->count = 0;
    std::lock_guard lock(self.mutex_);
    --self.open_collections_;
    return CUBEB_OK;
  }
  static int preferred_rate_of(cubeb* context, std::uint32_t* rate) {
    FakeCubeb& self = of(context);
    *rate = self.preferred_rate;
    // The rate is stored even when the scripted result is an error, so a caller that skips the
    // check would see a plausible 44100. min_latency_of and get_latency behave alike.
    return self.preferred_result;
  }
  static int min_latency_of(cubeb* context, cubeb_stream_params*, std::uint32_t* frames) {
    FakeCubeb& self = of(context);
    *frames = self.min_latency;
    return self.min_latency_result;
  }
  static int stream_init(cubeb* context, cubeb_stream** stream, char const*, cubeb_devid in_dev,
                         cubeb_stream_params* in_params, cubeb_devid out_dev,
                         cubeb_stream_params* out_params, std::uint32_t latency,
                         cubeb_data_callback data, cubeb_state_callback state, void* user) {
    FakeCubeb& self = of(context);
    if (self.stream_init_result != CUBEB_OK) return self.stream_init_result;
    auto made = std::make_shared<FakeStream>();
    // The presence of input parameters decides the direction, so a stream given both sets is
    // recorded as input alone.
    made->input = in_params != nullptr;
    made->device = static_cast<const char*>(made->input ? in_dev : out_dev);
    // Copied by value, since the parameter structs belong to the caller and may be gone once this
    // returns.
    made->params = made->input ? *in_params : *out_params;
    made->latency = latency;
    made->data = data;
    made->state = state;
    made->user = user;
    std::lock_guard lock(self.mutex_);
    // This list keeps the stream alive; the handle below is a bare pointer into it.
    self.streams_.push_back(made);
    self.owner_of_[made.get()] = &self;
    *stream = reinterpret_cast<cubeb_stream*>(made.get());
    return CUBEB_OK;
  }
  // Stream handles do not lead to a fake, so the registered one is used. Calls that go through
  // here need a live FakeCubeb.
  static FakeCubeb& owner(cubeb_stream*) { return *current(); }
  static int register_changed(cubeb_stream* stream, cubeb_device_changed_callback callback) {
    FakeCubeb& self = owner(stream);
    if (self.register_result != CUBEB_OK) return self.register_result;
    of(stream).device_changed = callback;
    return CUBEB_OK;
  }
  static int start(cubeb_stream* stream) {
    FakeCubeb& self = owner(stream);
    // A scripted failure leaves started false, so tests can tell an attempt from a running stream.
    if (self.start_result != CUBEB_OK) return self.start_result;
    of(stream).started = true;
    return CUBEB_OK;
  }
  static int stop(cubeb_stream* stream) {
    of(stream).stopped = true;
    return CUBEB_OK;
  }
  static int get_latency(cubeb_stream* stream, std::uint32_t* frames) {
    FakeCubeb& self = owner(stream);
    *frames = self.latency;
    return self.latency_result;
  }
  static void stream_destroy(cubeb_stream* stream) {
    std::lock_guard lock(owner(stream).mutex_);
    // Sets a flag and frees nothing: the stream stays in streams_, and a test can still inspect it
    // after the engine has let it go.
    of(stream).destroyed = true;
  }
  // The context is the fake itself, so this records the call and leaves the object to the test
  // that made it.
  static void destroy(cubeb* context) {
    FakeCubeb& self = of(context);
    std::lock_guard lock(self.mutex_);
    self.context_alive_ = false;
    ++self.contexts_destroyed_;
  }
  static std::int32_t com_enter() {
    if (com_throws()) throw std::runtime_error("apartment broke");
    return com_result();
  }
  static void com_leave() { ++com_left_count(); }

 public:
  // The name given to the latest successful init; empty if there was none or if init received a
  // null name.
  std::string requested_backend;

 private:
  mutable std::mutex mutex_;
  std::vector<FakeDevice> inputs_;
  std::vector<FakeDevice> outputs_;
  // Entries are never removed, which keeps every stream handle valid for as long as the fake
  // lives.
  std::vector<std::shared_ptr<FakeStream>> streams_;
  std::map<FakeStream*, FakeCubeb*> owner_of_;
  int open_collections_ = 0;
  bool context_alive_ = false;
  int contexts_destroyed_ = 0;
};

inline const platform::CubebApi& FakeCubeb::api() {
  // Filled by position, so the entries must follow the member order of CubebApi. The two null
  // entries have no fake behind them and must not be called.
  static const platform::CubebApi table{
      &FakeCubeb::init,
      &FakeCubeb::get_backend_id,
      &FakeCubeb::enumerate,
      &FakeCubeb::collection_destroy,
      &FakeCubeb::preferred_rate_of,
      &FakeCubeb::min_latency_of,
      &FakeCubeb::stream_init,
      &FakeCubeb::register_changed,
      &FakeCubeb::start,
      &FakeCubeb::stop,
      &FakeCubeb::get_latency,
      nullptr,
      nullptr,
      &FakeCubeb::stream_destroy,
      &FakeCubeb::destroy,
  };
  return table;
}

inline const platform::ComApi& FakeCubeb::com() {
  static const platform::ComApi table{&FakeCubeb::com_enter, &FakeCubeb::com_leave};
  return table;
}

// A device watch that the test fires by hand.
struct FakeWatch {
  // Empty until a starter has run, and calling it then throws std::bad_function_call. Each later
  // start replaces the callback, so the newest watch is the one that fires.
  std::shared_ptr<std::function<void()>> fire = std::make_shared<std::function<void()>>();
  // Whether the watch still hears its server.
  std::shared_ptr<std::atomic<bool>> connected = std::make_shared<std::atomic<bool>>(true);

  // Shares the flag instead of copying its value, so storing false in connected is seen by watches
  // already started.
  struct Watch : platform::DeviceWatch {
    explicit Watch(std::shared_ptr<std::atomic<bool>> c) : connected_(std::move(c)) {}
    bool connected() const override { return connected_->load(); }
    std::shared_ptr<std::atomic<bool>> connected_;
  };

  platform::DeviceWatchStarter starter() const {
    // Captures the two shared pointers and not this, so the starter and its watches may outlive
    // the FakeWatch.
    return [fire = fire, connected = connected](
               std::function<void()> on_change) -> Result<std::unique_ptr<platform::DeviceWatch>> {
      *fire = std::move(on_change);
      return std::make_unique<Watch>(connected);
    };
  }
};

}  // namespace velsor::audio::fake
