#pragma once
// HTTP CONNECT proxies for tests: a scriptable one of our own, and a real tinyproxy run as a
// child process. Both listen on 127.0.0.1 and stop (thread joined, process reaped) with the
// object.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velsor/peers/pki.hpp"

namespace velsor::peers {

struct ProxyScript {
  enum class Mode {
    tunnel,      // send `reply`, then join the client to the CONNECT target
    reply_only,  // send `reply`, then keep the connection open without reading
    stall,       // read the request and never answer
  };
  Mode mode = Mode::tunnel;
  std::string reply = "HTTP/1.1 200 Connection established\r\n\r\n";
  bool close_after_reply = false;  // reply_only: close once the reply is out
  // How long the proxy keeps the client waiting before it answers (a slow or busy proxy).
  std::chrono::milliseconds answer_delay{0};
  // tunnel: join the client to this port of 127.0.0.1 instead of the CONNECT target, as a box
  // that inspects TLS puts its own server in between.
  std::optional<std::uint16_t> divert_port;
  // tunnel: a CONNECT to one of these host names is joined to that port of 127.0.0.1, as the
  // office's own name server answers for the hosts the tests stand in for.
  std::map<std::string, std::uint16_t> host_ports;
};

// The proxy runs on a thread of its own; every function may be called from any thread.
class ScriptedProxy {
 public:
  explicit ScriptedProxy(ProxyScript script);
  ~ScriptedProxy();
  ScriptedProxy(const ScriptedProxy&) = delete;
  ScriptedProxy& operator=(const ScriptedProxy&) = delete;

  std::uint16_t port() const;
  // Raw bytes of each CONNECT request (up to and including its blank line).
  std::vector<std::string> requests() const;
  bool wait_for_requests(std::size_t n,
                         std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
  // The script for the connections accepted from now on.
  void rescript(ProxyScript script);
  // Closes every tunnel the proxy holds now, as a proxy that restarts or drops idle tunnels does.
  void cut_tunnels();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A real tinyproxy on 127.0.0.1, started by the constructor and killed by the destructor.
class Tinyproxy {
 public:
  Tinyproxy();
  ~Tinyproxy();
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  std::uint16_t port() const { return port_; }
  bool running() const { return pid_ > 0; }
  std::string log() const;

 private:
  TempDir dir_;
  std::uint16_t port_ = 0;
  int pid_ = -1;
};

}  // namespace velsor::peers
