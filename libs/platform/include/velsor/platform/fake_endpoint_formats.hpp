#pragma once
// An in-memory endpoint table for tests: each endpoint has a device format and a mix format; a
// write stores both. Every call is logged as "<call> <id>" ("enumerator", "policy", "get_device",
// "get_mix", "set", "activate", "client_mix", "supported", "init", "start", "stop"); scripts can
// fail any call, refuse formats and change what a write stores. Objects it makes share its state
// and must not outlive it.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velsor/platform/endpoint_formats.hpp"

namespace velsor::platform {

class FakeEndpointFormats final : public EndpointFormatApi {
 public:
  struct Endpoint {
    WaveFormatBytes device;
    WaveFormatBytes mix;
    // Exclusive-mode answer for a format; none: every format is supported.
    std::function<HResult(const WaveFormatBytes&)> supports;
  };

  // Script (set before the job runs).
  std::map<std::string, Endpoint> endpoints;
  // A failure for "<call> <id>", or none to let the call go on.
  std::function<std::optional<ComFailure>(const std::string& call)> fail_when;
  // What the `write`-th write (from 1) of an endpoint stores as its device format; none: the
  // format asked for.
  std::function<std::optional<WaveFormatBytes>(const std::string& id, int write,
                                               const WaveFormatBytes& asked)>
      store;
  // Runs at the start of every call, on the caller's thread.
  std::function<void(const std::string& call)> on_call;

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> calls_of(const std::string& kind) const {
    std::vector<std::string> out;
    for (const auto& c : calls()) {
      if (c.starts_with(kind + " ")) out.push_back(c);
    }
    return out;
  }

  ComResult<std::unique_ptr<EndpointEnumerator>> create_enumerator() const override {
    if (auto f = enter("enumerator", "")) return std::unexpected(*f);
    return std::unique_ptr<EndpointEnumerator>(
        new Enumerator(const_cast<FakeEndpointFormats*>(this)));
  }
  ComResult<std::unique_ptr<FormatPolicy>> create_policy() const override {
    if (auto f = enter("policy", "")) return std::unexpected(*f);
    return std::unique_ptr<FormatPolicy>(new Policy(const_cast<FakeEndpointFormats*>(this)));
  }

 private:
  std::optional<ComFailure> enter(const std::string& call, const std::string& id) const {
    const std::string name = id.empty() ? call + " " : call + " " + id;
    if (on_call) on_call(name);
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(name);
    }
    if (fail_when) return fail_when(name);
    return std::nullopt;
  }
  ComResult<Endpoint*> find(const std::string& id) {
    auto it = endpoints.find(id);
    if (it == endpoints.end()) return std::unexpected(ComFailure{kHrNotFound, ""});
    return &it->second;
  }

  class Client final : public AudioClient {
   public:
    Client(FakeEndpointFormats* fake, std::string id) : fake_(fake), id_(std::move(id)) {}
    ComResult<WaveFormatBytes> mix_format() override {
      if (auto f = fake_->enter("client_mix", id_)) return std::unexpected(*f);
      return fake_->endpoints.at(id_).mix;
    }
    HResult is_format_supported_exclusive(const WaveFormatBytes& format) override {
      if (auto f = fake_->enter("supported", id_)) return f->code;
      const Endpoint& e = fake_->endpoints.at(id_);
      return e.supports ? e.supports(format) : kHrOk;
    }
    ComResult<void> initialize_shared(std::int64_t, const WaveFormatBytes&) override {
      if (auto f = fake_->enter("init", id_)) return std::unexpected(*f);
      return {};
    }
    ComResult<void> start() override {
      if (auto f = fake_->enter("start", id_)) return std::unexpected(*f);
      return {};
    }
    ComResult<void> stop() override {
      if (auto f = fake_->enter("stop", id_)) return std::unexpected(*f);
      return {};
    }

   private:
    FakeEndpointFormats* fake_;
    std::string id_;
  };

  class Enumerator final : public EndpointEnumerator {
   public:
    explicit Enumerator(FakeEndpointFormats* fake) : fake_(fake) {}
    ComResult<std::unique_ptr<AudioClient>> activate_audio_client(const std::string& id) override {
      if (auto f = fake_->enter("activate", id)) return std::unexpected(*f);
      if (auto e = fake_->find(id); !e) return std::unexpected(e.error());
      return std::unique_ptr<AudioClient>(new Client(fake_, id));
    }

   private:
    FakeEndpointFormats* fake_;
  };

  class Policy final : public FormatPolicy {
   public:
    explicit Policy(FakeEndpointFormats* fake) : fake_(fake) {}
    ComResult<WaveFormatBytes> device_format(const std::string& id) override {
      if (auto f = fake_->enter("get_device", id)) return std::unexpected(*f);
      auto e = fake_->find(id);
      if (!e) return std::unexpected(e.error());
      return (*e)->device;
    }
    ComResult<WaveFormatBytes> mix_format(const std::string& id) override {
      if (auto f = fake_->enter("get_mix", id)) return std::unexpected(*f);
      auto e = fake_->find(id);
      if (!e) return std::unexpected(e.error());
      return (*e)->mix;
    }
    ComResult<void> set_device_format(const std::string& id, const WaveFormatBytes& format,
                                      const WaveFormatBytes& mix) override {
      if (auto f = fake_->enter("set", id)) return std::unexpected(*f);
      auto e = fake_->find(id);
      if (!e) return std::unexpected(e.error());
      const int write = ++fake_->writes_[id];
      std::optional<WaveFormatBytes> stored;
      if (fake_->store) stored = fake_->store(id, write, format);
      (*e)->device = stored.value_or(format);
      (*e)->mix = mix;
      return {};
    }

   private:
    FakeEndpointFormats* fake_;
  };

  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
  std::map<std::string, int> writes_;
};

}  // namespace velsor::platform
