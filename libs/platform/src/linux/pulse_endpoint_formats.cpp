// Endpoint formats on a PulseAudio (or pipewire-pulse) server: one short-lived connection per
// object, on a private main loop driven by the calling thread.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "linux/module_arguments.hpp"
#include "linux/pulse_connection.hpp"
#include "velsor/platform/audio_device_tree.hpp"
#include "velsor/platform/endpoint_formats.hpp"

namespace velsor::platform {
namespace {

// The tail of the sub-format ids of an extensible record: the kind is the first 4 bytes.
constexpr std::array<std::uint8_t, 12> kSubFormatTail = {
    0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::size_t kSubFormatOffset = 24;
constexpr std::uint32_t kMinRate = 8000;
constexpr std::uint32_t kMaxRate = 384000;
constexpr std::uint16_t kMaxChannels = 8;
constexpr std::uint32_t kFloatBits = 32;
// How long an unloaded module may take to go, or a loaded one's device to appear, and how often
// that is looked at.
constexpr std::chrono::seconds kUnloadDeadline{5};
constexpr std::chrono::milliseconds kUnloadPoll{5};
// The node property PipeWire takes a remap source's rate from, and what the server's name says
// on PipeWire ("PulseAudio (on PipeWire 0.3.65)").
constexpr const char* kRateProperty = "audio.rate";
constexpr std::string_view kPipewireMark = "(on PipeWire";
// PipeWire runs every node in 32-bit float and shows every device so, whatever format its module
// was loaded with: only the rate and the channels of a device can be set there.
constexpr const char* kPipewireFloatOnly =
    "PipeWire runs every device in 32-bit float; only the rate and channels can be set";

std::uint16_t get16(const WaveFormatBytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t get32(const WaveFormatBytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
void put16(WaveFormatBytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(WaveFormatBytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

ComFailure failure(HResult code, std::string detail = {}) {
  std::string text = hresult_description(code);
  if (!detail.empty()) text = text.empty() ? detail : text + ": " + detail;
  return ComFailure{code, std::move(text)};
}

// The server's sample format for a record, or none when the server has no such format.
std::optional<pa_sample_format_t> sample_format_of(const WaveFormatBytes& bytes) {
  auto fields = read_wave_fields(bytes);
  if (!fields) return std::nullopt;
  switch (wave_sample_kind(bytes)) {
    case kWaveFormatFloat:
      if (fields->bits == kFloatBits) return PA_SAMPLE_FLOAT32LE;
      return std::nullopt;
    case kWaveFormatPcm:
      switch (fields->bits) {
        case 8:
          return PA_SAMPLE_U8;
        case 16:
          return PA_SAMPLE_S16LE;
        case 24:
          return PA_SAMPLE_S24LE;
        case 32:
          return PA_SAMPLE_S32LE;
        default:
          return std::nullopt;
      }
    default:
      return std::nullopt;
  }
}

// A record the server could run: a known sample format, sane rate and channels, and sizes that
// agree with each other.
std::optional<pa_sample_spec> spec_of(const WaveFormatBytes& bytes) {
  auto fields = read_wave_fields(bytes);
  auto format = sample_format_of(bytes);
  if (!fields || !format) return std::nullopt;
  if (fields->channels == 0 || fields->channels > kMaxChannels) return std::nullopt;
  if (fields->rate < kMinRate || fields->rate > kMaxRate) return std::nullopt;
  const std::uint32_t block = fields->channels * (fields->bits / 8u);
  if (fields->block_align != block || fields->avg_bytes_per_sec != block * fields->rate) {
    return std::nullopt;
  }
  pa_sample_spec spec{*format, fields->rate, static_cast<std::uint8_t>(fields->channels)};
  if (!pa_sample_spec_valid(&spec)) return std::nullopt;
  return spec;
}

WaveFormatBytes record_for(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                           std::uint16_t bits) {
  WaveFormatBytes bytes(kWaveFormatHeaderBytes, 0);
  const auto block = static_cast<std::uint16_t>(channels * (bits / 8));
  write_wave_fields(bytes, {tag, channels, rate, block * rate, block, bits, 0});
  return bytes;
}

WaveFormatBytes device_record(const pa_sample_spec& spec) {
  switch (spec.format) {
    case PA_SAMPLE_FLOAT32LE:
      return record_for(kWaveFormatFloat, spec.channels, spec.rate, 32);
    case PA_SAMPLE_U8:
      return record_for(kWaveFormatPcm, spec.channels, spec.rate, 8);
    case PA_SAMPLE_S16LE:
      return record_for(kWaveFormatPcm, spec.channels, spec.rate, 16);
    case PA_SAMPLE_S24LE:
      return record_for(kWaveFormatPcm, spec.channels, spec.rate, 24);
    default:
      return record_for(kWaveFormatPcm,
                        spec.channels,
                        spec.rate,
                        static_cast<std::uint16_t>(pa_sample_size(&spec) * 8));
  }
}

WaveFormatBytes mix_record(const pa_sample_spec& spec) {
  return record_for(kWaveFormatFloat, spec.channels, spec.rate, kFloatBits);
}

struct Endpoint {
  std::string name;
  bool is_sink = false;
  pa_sample_spec spec{};
  std::uint32_t module = PA_INVALID_INDEX;
  std::uint32_t index = PA_INVALID_INDEX;
  std::uint32_t monitor = PA_INVALID_INDEX;  // a sink's monitor source
};

// A client's stream on a device: a sink input (on a sink) or a source output (on a source).
struct ClientStream {
  bool is_sink_input = false;
  std::uint32_t index = PA_INVALID_INDEX;
  std::uint32_t device = PA_INVALID_INDEX;
};

struct Module {
  std::uint32_t index = PA_INVALID_INDEX;
  std::string name;
  std::string argument;
};

// `argument` with the format keys set to `spec`, the other words kept in their order. On PipeWire
// a remap source takes its rate from the node property "audio.rate" alone ("rate=" is read and
// then ignored there), so that property is written too.
std::string with_spec(const std::string& argument, const pa_sample_spec& spec, bool rate_property) {
  std::map<std::string, std::string> values = {
      {"format", pa_sample_format_to_string(spec.format)},
      {"rate", std::to_string(spec.rate)},
      {"channels", std::to_string(spec.channels)},
  };
  if (rate_property) values.emplace(kRateProperty, std::to_string(spec.rate));
  std::map<std::string, bool> written;
  std::string out;
  for (const std::string& word : argument_words(argument)) {
    const std::string key = word.substr(0, word.find('='));
    if (key == "channel_map") continue;  // follows the channel count
    if (auto v = values.find(key); v != values.end()) {
      out += key + "=" + v->second + " ";
      written[key] = true;
    } else {
      out += word + " ";
    }
  }
  for (const auto& [key, value] : values) {
    if (!written[key]) out += key + "=" + value + " ";
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// What the server says of itself: whether it is PipeWire's, and its default devices.
struct ServerFacts {
  bool pipewire = false;
  std::string default_sink;
  std::string default_source;
};

// A connection with the failures of this layer: a server that cannot be reached, or stops
// answering while connecting, is a service that is not running.
class Connection {
 public:
  ComResult<void> connect() {
    if (auto opened = pulse_.open("Velsor endpoint formats"); !opened) {
      return std::unexpected(failure(kHrServiceNotRunning, opened.error()));
    }
    return {};
  }

  // Runs the loop until `done` holds; false when the connection is lost or the server stops
  // answering meanwhile.
  template <class Pred>
  bool run_until(Pred done) {
    return pulse_.run_until(done,
                            PulseConnection::Clock::now() + PulseConnection::kAnswerTimeout) ==
           PulseConnection::Turned::done;
  }
  // Waits for `op` (unreferenced here); false when it could not be started, the connection was
  // lost or the server stopped answering.
  bool wait(pa_operation* op) { return pulse_.await(op) == PulseConnection::Turned::done; }

  ComFailure server_failure(HResult code) const { return failure(code, pulse_.failure_text()); }

  ComResult<Endpoint> endpoint(const std::string& name) {
    struct Found {
      std::optional<Endpoint> endpoint;
    } found;
    auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
      if (eol == 0 && info != nullptr) {
        static_cast<Found*>(user)->endpoint = Endpoint{info->name,
                                                       true,
                                                       info->sample_spec,
                                                       info->owner_module,
                                                       info->index,
                                                       info->monitor_source};
      }
    };
    auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* user) {
      if (eol == 0 && info != nullptr) {
        static_cast<Found*>(user)->endpoint = Endpoint{info->name,
                                                       false,
                                                       info->sample_spec,
                                                       info->owner_module,
                                                       info->index,
                                                       PA_INVALID_INDEX};
      }
    };
    if (!wait(pa_context_get_sink_info_by_name(context(), name.c_str(), on_sink, &found)) &&
        !pulse_.answering()) {
      return std::unexpected(server_failure(kHrServiceNotRunning));
    }
    if (!found.endpoint &&
        !wait(pa_context_get_source_info_by_name(context(), name.c_str(), on_source, &found)) &&
        !pulse_.answering()) {
      return std::unexpected(server_failure(kHrServiceNotRunning));
    }
    if (!found.endpoint) return std::unexpected(failure(kHrNotFound, name));
    return *found.endpoint;
  }

  ComResult<std::vector<Module>> modules() {
    std::vector<Module> list;
    auto on_module = [](pa_context*, const pa_module_info* info, int eol, void* user) {
      if (eol == 0 && info != nullptr) {
        static_cast<std::vector<Module>*>(user)->push_back(
            Module{info->index,
                   info->name != nullptr ? info->name : "",
                   info->argument != nullptr ? info->argument : ""});
      }
    };
    if (!wait(pa_context_get_module_info_list(context(), on_module, &list))) {
      return std::unexpected(server_failure(kHrFail));
    }
    return list;
  }

  // Streams of clients (not those of modules such as loopbacks) on any device.
  ComResult<std::vector<ClientStream>> client_streams() {
    std::vector<ClientStream> list;
    auto on_input = [](pa_context*, const pa_sink_input_info* info, int eol, void* user) {
      if (eol == 0 && info != nullptr && info->client != PA_INVALID_INDEX) {
        static_cast<std::vector<ClientStream>*>(user)->push_back({true, info->index, info->sink});
      }
    };
    auto on_output = [](pa_context*, const pa_source_output_info* info, int eol, void* user) {
      if (eol == 0 && info != nullptr && info->client != PA_INVALID_INDEX) {
        static_cast<std::vector<ClientStream>*>(user)->push_back(
            {false, info->index, info->source});
      }
    };
    if (!wait(pa_context_get_sink_input_info_list(context(), on_input, &list)) ||
        !wait(pa_context_get_source_output_info_list(context(), on_output, &list))) {
      return std::unexpected(server_failure(kHrFail));
    }
    return list;
  }

  // Ends a client's stream; the client sees it fail. A stream already gone counts as ended.
  void kill(const ClientStream& stream) {
    auto on_done = [](pa_context*, int, void*) {};
    (void)wait(stream.is_sink_input
                   ? pa_context_kill_sink_input(context(), stream.index, on_done, nullptr)
                   : pa_context_kill_source_output(context(), stream.index, on_done, nullptr));
  }

  ComResult<std::uint32_t> load(const Module& module) {
    struct Loaded {
      std::uint32_t index = PA_INVALID_INDEX;
    } loaded;
    auto on_index = [](pa_context*, std::uint32_t index, void* user) {
      static_cast<Loaded*>(user)->index = index;
    };
    if (!wait(pa_context_load_module(
            context(), module.name.c_str(), module.argument.c_str(), on_index, &loaded)) ||
        loaded.index == PA_INVALID_INDEX) {
      return std::unexpected(server_failure(kHrUnsupportedFormat));
    }
    return loaded.index;
  }

  // Loads `module` and waits for the device it names: pipewire-pulse answers a load before the
  // device is there, and a device looked for (or reloaded) at once would not be found.
  ComResult<std::uint32_t> load_device(const Module& module) {
    auto loaded = load(module);
    if (!loaded) return loaded;
    auto name = argument_value(module.argument,
                               module.name == "module-null-sink" ? "sink_name" : "source_name");
    if (!name) return loaded;
    const auto deadline = std::chrono::steady_clock::now() + kUnloadDeadline;
    for (;;) {
      auto found = endpoint(*name);
      if (found) return loaded;
      if (found.error().code != kHrNotFound) return std::unexpected(found.error());
      if (std::chrono::steady_clock::now() > deadline) {
        return std::unexpected(failure(kHrNotFound, *name));
      }
      std::this_thread::sleep_for(kUnloadPoll);
    }
  }

  ComResult<void> unload(std::uint32_t index) {
    struct Done {
      bool ok = false;
    } done;
    auto on_done = [](pa_context*, int success, void* user) {
      static_cast<Done*>(user)->ok = success != 0;
    };
    if (!wait(pa_context_unload_module(context(), index, on_done, &done)) || !done.ok) {
      return std::unexpected(server_failure(kHrFail));
    }
    // The server answers before the module is gone: it unloads it on its next turn. A module
    // loaded again before then would find its device name taken and get another one.
    const auto deadline = std::chrono::steady_clock::now() + kUnloadDeadline;
    for (;;) {
      auto list = modules();
      if (!list) return std::unexpected(list.error());
      if (std::ranges::none_of(*list, [&](const Module& m) { return m.index == index; })) {
        return {};
      }
      if (std::chrono::steady_clock::now() > deadline) {
        return std::unexpected(failure(kHrFail, "module still loaded"));
      }
      std::this_thread::sleep_for(kUnloadPoll);
    }
  }

  ComResult<ServerFacts> server() {
    ServerFacts facts;
    auto on_info = [](pa_context*, const pa_server_info* info, void* user) {
      if (info == nullptr) return;
      auto* facts = static_cast<ServerFacts*>(user);
      const std::string name = info->server_name != nullptr ? info->server_name : "";
      facts->pipewire = name.find(kPipewireMark) != std::string::npos;
      facts->default_sink = info->default_sink_name != nullptr ? info->default_sink_name : "";
      facts->default_source = info->default_source_name != nullptr ? info->default_source_name : "";
    };
    if (!wait(pa_context_get_server_info(context(), on_info, &facts))) {
      return std::unexpected(server_failure(kHrFail));
    }
    return facts;
  }

  // Makes `sink` and `source` the defaults again where the server moved away from them (a
  // device that is no longer there stays as the server chose).
  void keep_defaults(const ServerFacts& before) {
    auto now = server();
    if (!now) return;
    auto on_done = [](pa_context*, int, void*) {};
    if (!before.default_sink.empty() && now->default_sink != before.default_sink) {
      (void)wait(
          pa_context_set_default_sink(context(), before.default_sink.c_str(), on_done, nullptr));
    }
    if (!before.default_source.empty() && now->default_source != before.default_source) {
      (void)wait(pa_context_set_default_source(
          context(), before.default_source.c_str(), on_done, nullptr));
    }
  }

  pa_context* context() const { return pulse_.context(); }

 private:
  PulseConnection pulse_;
};

// A null sink that carries a driver's hardware id is one of our virtual devices, and so is a
// source that remaps such a sink's monitor.
bool own_module(const Module& module, const std::vector<Module>& modules, Connection& connection) {
  if (module.name == "module-null-sink") {
    return carries_hardware_id(module.argument, kHardwareIdProperty);
  }
  if (module.name != "module-remap-source") return false;
  const std::string master = argument_value(module.argument, "master").value_or("");
  constexpr std::string_view kMonitor = ".monitor";
  if (!master.ends_with(kMonitor)) return false;
  auto sink = connection.endpoint(master.substr(0, master.size() - kMonitor.size()));
  if (!sink || !sink->is_sink) return false;
  for (const Module& m : modules) {
    if (m.index == sink->module)
      return m.name == "module-null-sink" && own_module(m, modules, connection);
  }
  return false;
}

class PulsePolicy final : public FormatPolicy {
 public:
  ComResult<void> connect() { return connection_.connect(); }

  ComResult<WaveFormatBytes> device_format(const std::string& id) override {
    auto endpoint = connection_.endpoint(id);
    if (!endpoint) return std::unexpected(endpoint.error());
    return device_record(endpoint->spec);
  }
  ComResult<WaveFormatBytes> mix_format(const std::string& id) override {
    auto endpoint = connection_.endpoint(id);
    if (!endpoint) return std::unexpected(endpoint.error());
    return mix_record(endpoint->spec);
  }

  // The mix format follows the device format here: the server mixes in the device's own format.
  ComResult<void> set_device_format(const std::string& id, const WaveFormatBytes& format,
                                    const WaveFormatBytes&) override {
    auto spec = spec_of(format);
    if (!spec) return std::unexpected(failure(kHrUnsupportedFormat));
    auto endpoint = connection_.endpoint(id);
    if (!endpoint) return std::unexpected(endpoint.error());
    auto modules = connection_.modules();
    if (!modules) return std::unexpected(modules.error());
    const Module* owner = nullptr;
    for (const Module& m : *modules) {
      if (m.index == endpoint->module) owner = &m;
    }
    if (owner == nullptr || !own_module(*owner, *modules, connection_)) {
      return std::unexpected(failure(kHrNotImplemented, id));
    }
    auto facts = connection_.server();
    if (!facts) return std::unexpected(facts.error());
    if (facts->pipewire && spec->format != PA_SAMPLE_FLOAT32LE) {
      return std::unexpected(ComFailure{kHrUnsupportedFormat, kPipewireFloatOnly});
    }
    // Sources that remap a sink's monitor go with the sink: they are loaded again after it.
    std::vector<Module> dependants;
    if (endpoint->is_sink) {
      const std::string monitor = endpoint->name + ".monitor";
      for (const Module& m : *modules) {
        if (m.name == "module-remap-source" && argument_value(m.argument, "master") == monitor) {
          dependants.push_back(m);
        }
      }
    }
    // A format change invalidates the streams open on the device: they are ended, so that their
    // owners open them again, instead of being moved by the server to some other device.
    std::vector<std::uint32_t> sources;  // the sources whose streams go
    std::vector<std::uint32_t> sinks;
    (endpoint->is_sink ? sinks : sources).push_back(endpoint->index);
    if (endpoint->is_sink) sources.push_back(endpoint->monitor);
    for (const Module& m : dependants) {
      auto name = argument_value(m.argument, "source_name");
      if (!name) continue;
      if (auto source = connection_.endpoint(*name)) sources.push_back(source->index);
    }
    auto streams = connection_.client_streams();
    if (!streams) return std::unexpected(streams.error());
    for (const ClientStream& stream : *streams) {
      const auto& devices = stream.is_sink_input ? sinks : sources;
      if (std::ranges::find(devices, stream.device) != devices.end()) connection_.kill(stream);
    }
    for (const Module& m : dependants) {
      if (auto r = connection_.unload(m.index); !r) return r;
    }
    if (auto r = connection_.unload(owner->index); !r) return r;
    const bool rate_property = facts->pipewire && owner->name == "module-remap-source";
    Module changed{PA_INVALID_INDEX, owner->name, with_spec(owner->argument, *spec, rate_property)};
    auto loaded = connection_.load_device(changed);
    if (!loaded) (void)connection_.load_device(*owner);  // put the endpoint back as it was
    for (const Module& m : dependants) (void)connection_.load_device(m);
    // A reloaded device is a new one to the server, which may make it the default: the user's
    // defaults stay as they were.
    connection_.keep_defaults(*facts);
    if (!loaded) return std::unexpected(loaded.error());
    return {};
  }

 private:
  Connection connection_;
};

class PulseClient final : public AudioClient {
 public:
  explicit PulseClient(std::string id) : id_(std::move(id)) {}
  ~PulseClient() override {
    if (stream_ != nullptr) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  ComResult<void> connect() {
    if (auto c = connection_.connect(); !c) return c;
    auto endpoint = connection_.endpoint(id_);
    if (!endpoint) return std::unexpected(endpoint.error());
    endpoint_ = *endpoint;
    auto facts = connection_.server();
    if (!facts) return std::unexpected(facts.error());
    pipewire_ = facts->pipewire;
    return {};
  }

  ComResult<WaveFormatBytes> mix_format() override {
    auto endpoint = connection_.endpoint(id_);
    if (!endpoint) return std::unexpected(endpoint.error());
    return mix_record(endpoint->spec);
  }

  HResult is_format_supported_exclusive(const WaveFormatBytes& format) override {
    auto spec = spec_of(format);
    if (!spec || (pipewire_ && spec->format != PA_SAMPLE_FLOAT32LE)) return kHrUnsupportedFormat;
    return kHrOk;
  }

  ComResult<void> initialize_shared(std::int64_t buffer_duration_100ns,
                                    const WaveFormatBytes& format) override {
    auto spec = spec_of(format);
    if (!spec) return std::unexpected(failure(kHrUnsupportedFormat));
    stream_ = pa_stream_new(connection_.context(), "Velsor format check", &*spec, nullptr);
    if (stream_ == nullptr) return std::unexpected(connection_.server_failure(kHrFail));
    constexpr std::int64_t kHundredNsPerUs = 10;
    pa_buffer_attr attr;
    std::memset(&attr, 0xFF, sizeof attr);  // the server's defaults ...
    attr.tlength = static_cast<std::uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(buffer_duration_100ns / kHundredNsPerUs), &*spec));
    attr.fragsize = attr.tlength;  // ... except the buffer length asked for
    const auto flags = PA_STREAM_START_CORKED;
    const int r = endpoint_.is_sink ? pa_stream_connect_playback(
                                          stream_, id_.c_str(), &attr, flags, nullptr, nullptr)
                                    : pa_stream_connect_record(stream_, id_.c_str(), &attr, flags);
    if (r < 0) return std::unexpected(connection_.server_failure(kHrFail));
    const bool settled = connection_.run_until([&] {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled || pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return std::unexpected(connection_.server_failure(kHrFail));
    }
    return {};
  }

  ComResult<void> start() override { return cork(false); }
  ComResult<void> stop() override { return cork(true); }

 private:
  ComResult<void> cork(bool corked) {
    if (stream_ == nullptr) return std::unexpected(failure(kHrNotInitialized));
    if (!connection_.wait(pa_stream_cork(stream_, corked ? 1 : 0, nullptr, nullptr))) {
      return std::unexpected(connection_.server_failure(kHrFail));
    }
    return {};
  }

  std::string id_;
  Connection connection_;
  Endpoint endpoint_;
  bool pipewire_ = false;  // the server runs every device in 32-bit float
  pa_stream* stream_ = nullptr;
};

class PulseEnumerator final : public EndpointEnumerator {
 public:
  ComResult<std::unique_ptr<AudioClient>> activate_audio_client(const std::string& id) override {
    auto client = std::make_unique<PulseClient>(id);
    if (auto c = client->connect(); !c) return std::unexpected(c.error());
    return std::unique_ptr<AudioClient>(std::move(client));
  }
};

class PulseEndpointFormats final : public EndpointFormatApi {
 public:
  ComResult<std::unique_ptr<EndpointEnumerator>> create_enumerator() const override {
    // The enumerator itself holds nothing; each activation connects on its own. Check that the
    // server answers, as creating the enumerator fails without an audio service.
    Connection probe;
    if (auto c = probe.connect(); !c) return std::unexpected(c.error());
    return std::unique_ptr<EndpointEnumerator>(std::make_unique<PulseEnumerator>());
  }
  ComResult<std::unique_ptr<FormatPolicy>> create_policy() const override {
    auto policy = std::make_unique<PulsePolicy>();
    if (auto c = policy->connect(); !c) return std::unexpected(c.error());
    return std::unique_ptr<FormatPolicy>(std::move(policy));
  }
};

}  // namespace

std::string hresult_description(HResult code) {
  switch (code) {
    case kHrFail:
      return "The operation failed";
    case kHrNotImplemented:
      return "Not one of the program's own virtual devices";
    case kHrNotFound:
      return "Audio endpoint not found";
    case kHrUnsupportedFormat:
      return "The audio format is not supported";
    case kHrNotInitialized:
      return "The audio stream was not initialized";
    case kHrServiceNotRunning:
      return "The audio service is not running";
    default:
      return {};
  }
}

std::optional<WaveFormatFields> read_wave_fields(const WaveFormatBytes& b) {
  if (b.size() < kWaveFormatHeaderBytes) return std::nullopt;
  return WaveFormatFields{
      get16(b, 0), get16(b, 2), get32(b, 4), get32(b, 8), get16(b, 12), get16(b, 14), get16(b, 16)};
}

void write_wave_fields(WaveFormatBytes& b, const WaveFormatFields& f) {
  put16(b, 0, f.tag);
  put16(b, 2, f.channels);
  put32(b, 4, f.rate);
  put32(b, 8, f.avg_bytes_per_sec);
  put16(b, 12, f.block_align);
  put16(b, 14, f.bits);
  put16(b, 16, f.extension_size);
}

std::uint16_t wave_sample_kind(const WaveFormatBytes& b) {
  auto fields = read_wave_fields(b);
  if (!fields) return 0;
  if (fields->tag == kWaveFormatPcm || fields->tag == kWaveFormatFloat) return fields->tag;
  if (fields->tag != kWaveFormatExtensible || fields->extension_size < kWaveFormatExtensibleBytes ||
      b.size() < kWaveFormatHeaderBytes + kWaveFormatExtensibleBytes) {
    return 0;
  }
  const std::uint32_t kind = get32(b, kSubFormatOffset);
  if (!std::equal(kSubFormatTail.begin(), kSubFormatTail.end(), b.begin() + kSubFormatOffset + 4)) {
    return 0;
  }
  return kind == kWaveFormatPcm || kind == kWaveFormatFloat ? static_cast<std::uint16_t>(kind) : 0;
}

const EndpointFormatApi& pulse_endpoint_formats() {
  static const PulseEndpointFormats api;
  return api;
}

}  // namespace velsor::platform
