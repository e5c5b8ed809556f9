/*
 * Runs a tinyproxy process on a loopback port for the length of a test. The constructor picks a
 * port, writes the configuration, spawns the program and polls until it takes a connection; the
 * destructor terminates and reaps it. A spawn that fails or a child that exits early throws
 * nothing, and pid_ tells the destructor whether there is a process to stop.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "velsor/peers/proxy_peer.hpp"

extern char** environ;

namespace velsor::peers {
namespace {

// The zeroed address asks for port 0, so the kernel assigns an unused port, which getsockname
// reads back. The socket is closed so that the proxy can bind that port itself.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

Tinyproxy::Tinyproxy() {
  port_ = free_port();
  const auto conf = dir_.path() / "tinyproxy.conf";
  const auto log = dir_.path() / "tinyproxy.log";
  {
    // The enclosing block closes the stream, so the configuration is on disk before the child
    // reads it.
    std::ofstream out(conf);
    out << "Port " << port_ << "\n"
        << "Listen 127.0.0.1\n"
        << "Timeout 60\n"
        << "MaxClients 16\n"
        << "Allow 127.0.0.1\n"
        << "LogLevel Info\n";
    if (::geteuid() == 0) out << "User nobody\nGroup nogroup\n";
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the open above: stderr is made a duplicate of descriptor 1, which is the log by
  // then.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const std::string conf_path = conf.string();
  // With -d tinyproxy stays in the foreground, so the spawned pid is the proxy itself and can be
  // signalled and waited for.
  const char* argv[] = {"tinyproxy", "-d", "-c", conf_path.c_str(), nullptr};
  pid_t pid = -1;
  const int rc =
      posix_spawnp(&pid, "tinyproxy", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;
  pid_ = pid;
  // Wait (bounded) for it to listen.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // If the deadline passes, pid_ stays set and the destructor still stops the child.
  while (std::chrono::steady_clock::now() < until) {
    if (accepts(port_)) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped, so its pid may be reused; clearing it keeps the destructor from
      // signalling another process.
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Tinyproxy::~Tinyproxy() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string Tinyproxy::log() const {
  std::ifstream in(dir_.path() / "tinyproxy.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace velsor::peers
