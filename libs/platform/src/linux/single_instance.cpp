#include "velsor/platform/single_instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "velsor/platform/file_system.hpp"

namespace velsor::platform {

namespace {

// Requests that may wait before the running program takes them.
constexpr int kRequestBacklog = 8;

}  // namespace

namespace {

// FNV-1a of `text`.
std::uint64_t text_hash(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// The user and the folder as the disk knows it (its device and inode), so that two users, or one
// user with two settings folders, never meet, and every path that reaches one folder (through a
// link, a "..", a folder mounted twice) names one socket.
std::string socket_name_of(const struct stat& folder) {
  return fmt::format("velsor-instance-{}-{:x}-{:x}",
                     ::geteuid(),
                     static_cast<std::uint64_t>(folder.st_dev),
                     static_cast<std::uint64_t>(folder.st_ino));
}

// The name earlier versions listened on: the user and a hash of the folder's path text, absolute
// and lexically normal. A start still asks a running program of such a version there.
std::string earlier_socket_name(const std::filesystem::path& settings_dir) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(settings_dir, ec);
  if (ec) absolute = settings_dir;
  return fmt::format(
      "velsor-instance-{}-{:016x}", ::geteuid(), text_hash(absolute.lexically_normal().string()));
}

}  // namespace

std::string instance_socket_name(const std::filesystem::path& settings_dir) {
  struct stat folder {};
  if (::stat(settings_dir.c_str(), &folder) != 0) return earlier_socket_name(settings_dir);
  return socket_name_of(folder);
}

namespace {

// The address of `name` in the abstract namespace (a NUL first, the name unterminated).
socklen_t abstract_address(const std::string& name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

IoResult<int> listen_on(const std::string& name, const std::filesystem::path& dir) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(io_error_from_errno(errno, IoOp::create, dir));
  sockaddr_un address{};
  const socklen_t length = abstract_address(name, address);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(fd, kRequestBacklog) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(io_error_from_errno(err, IoOp::create, dir));
  }
  return fd;
}

// A stream connected to the socket `name`, on behalf of a start on `dir`.
IoResult<int> connect_to(const std::string& name, const std::filesystem::path& dir) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(io_error_from_errno(errno, IoOp::open, dir));
  sockaddr_un address{};
  const socklen_t length = abstract_address(name, address);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(io_error_from_errno(err, IoOp::open, dir));
  }
  return fd;
}

// What the start on `fd` asks: the byte it writes once connected, before it ends what it says,
// waited for up to kInstanceRequestRead. Nothing, or a byte this program does not know, asks for
// the window.
InstanceRequest request_on(int fd) {
  pollfd watched{fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&watched, 1, static_cast<int>(kInstanceRequestRead.count()));
  } while (ready < 0 && errno == EINTR);
  char byte = 0;
  if (ready > 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 1 &&
      byte == static_cast<char>(InstanceRequest::open_audio_setup)) {
    return InstanceRequest::open_audio_setup;
  }
  return InstanceRequest::show_window;
}

// Whether the peer of a connected local socket runs as this process's user.
bool same_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return length == sizeof peer && peer.uid == ::geteuid();
}

}  // namespace

InstanceClaim::InstanceClaim(InstanceClaim&& other) noexcept
    : folder_fd_(std::exchange(other.folder_fd_, -1)),
      listen_fd_(std::exchange(other.listen_fd_, -1)) {}

InstanceClaim::~InstanceClaim() {
  // The socket first: a start that comes between the two finds the folder held and no one
  // listening, and says so, rather than reaching a program that no longer shows a window.
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (folder_fd_ >= 0) ::close(folder_fd_);  // releases the lock
}

TakenRequests InstanceClaim::take_requests() {
  TakenRequests taken;
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return taken;  // EAGAIN: none waits any more
    }
    if (same_user(fd)) {
      taken.show_window = true;
      if (request_on(fd) == InstanceRequest::open_audio_setup) taken.open_audio_setup = true;
    }
    ::close(fd);  // the request is taken
  }
}

void InstanceClaim::stop_listening() {
  if (listen_fd_ < 0) return;
  // Requests already queued and not taken are refused with the socket.
  ::close(std::exchange(listen_fd_, -1));
}

IoResult<std::optional<InstanceClaim>> claim_instance(const std::filesystem::path& settings_dir) {
  std::error_code ec;
  if (std::filesystem::create_directories(settings_dir, ec)) {
    std::filesystem::permissions(
        settings_dir, static_cast<std::filesystem::perms>(kPrivateFolderMode), ec);
  }
  if (ec)
    return std::unexpected(io_error_from_errno(ec.value(), IoOp::create_folder, settings_dir));
  const int folder = ::open(settings_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return std::unexpected(io_error_from_errno(errno, IoOp::open, settings_dir));
  while (::flock(folder, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    ::close(folder);
    if (err == EWOULDBLOCK) return std::optional<InstanceClaim>{};
    return std::unexpected(io_error_from_errno(err, IoOp::lock, settings_dir));
  }
  // Named from the folder just locked, whatever path reached it.
  struct stat locked {};
  if (::fstat(folder, &locked) != 0) {
    const int err = errno;
    ::close(folder);
    return std::unexpected(io_error_from_errno(err, IoOp::status, settings_dir));
  }
  auto listening = listen_on(socket_name_of(locked), settings_dir);
  if (!listening) {
    ::close(folder);
    return std::unexpected(std::move(listening.error()));
  }
  return std::optional<InstanceClaim>(InstanceClaim(folder, *listening));
}

IoResult<std::optional<InstanceClaim>> claim_instance_when_free(
    const std::filesystem::path& settings_dir, std::chrono::milliseconds wait,
    const std::function<bool()>& between) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto claimed = claim_instance(settings_dir);
    if (!claimed || *claimed || std::chrono::steady_clock::now() >= deadline) return claimed;
    std::this_thread::sleep_for(kInstanceEndLook);
    if (between && between()) return std::optional<InstanceClaim>{};
  }
}

IoResult<void> ask_running_instance(const std::filesystem::path& settings_dir,
                                    std::chrono::milliseconds wait, InstanceRequest request) {
  auto connected = connect_to(instance_socket_name(settings_dir), settings_dir);
  if (!connected && connected.error().os_error == ECONNREFUSED) {
    // Nobody listens by the folder's identity: perhaps a program of an earlier version does, by
    // the folder's path.
    if (auto earlier = connect_to(earlier_socket_name(settings_dir), settings_dir)) {
      connected = earlier;
    }
  }
  if (!connected) return std::unexpected(std::move(connected.error()));
  const int fd = *connected;
  // A plain start says nothing: a running program of an earlier version, which takes a request
  // without reading it, would otherwise close a connection with a byte unread, which the kernel
  // turns into a refusal. Either way the start then ends what it says, so the running program
  // never waits for more.
  bool sent = true;
  if (request != InstanceRequest::show_window) {
    const char asked = static_cast<char>(request);
    do {
      sent = ::send(fd, &asked, 1, MSG_NOSIGNAL) == 1;
    } while (!sent && errno == EINTR);
  }
  (void)::shutdown(fd, SHUT_WR);
  // Taken once the running program closes its end: a read then finds the end of the stream. A
  // program that has begun to end refuses the connection it had queued: the write or the read
  // then fails at once.
  pollfd watched{fd, POLLIN, 0};
  int ready = 0;
  if (sent) {
    do {
      ready = ::poll(&watched, 1, static_cast<int>(wait.count()));
    } while (ready < 0 && errno == EINTR);
  }
  char byte = 0;
  const bool answered = !sent || ready > 0;
  const bool taken = sent && ready > 0 && ::read(fd, &byte, 1) == 0;
  ::close(fd);
  if (!taken) {
    auto failed = io_fail(
        IoErrorKind::other,
        IoOp::open,
        settings_dir,
        answered ? fmt::format("the program running on {} closed without taking the request",
                               settings_dir.string())
                 : fmt::format("the program running on {} did not take the request within {} ms",
                               settings_dir.string(),
                               wait.count()));
    failed.error().os_error = answered ? ECONNRESET : ETIMEDOUT;
    return failed;
  }
  return {};
}

}  // namespace velsor::platform
