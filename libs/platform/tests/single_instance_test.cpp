#include "velsor/platform/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>

#include "velsor/test/temp_dir.hpp"

namespace velsor::platform {
namespace {

using namespace std::chrono_literals;

// Longest a test waits for something that happens at once.
constexpr auto kPatience = 10s;

bool readable_within(int fd, std::chrono::milliseconds bound) {
  pollfd watched{fd, POLLIN, 0};
  return ::poll(&watched, 1, static_cast<int>(bound.count())) == 1;
}

TEST(SingleInstance, TheFolderIsHeldByOneClaimAtATime) {
  test::TempDir home;
  const auto settings = home.path() / "config" / "Velsor";  // made by the claim
  auto first = claim_instance(settings);
  ASSERT_TRUE(first && *first) << (first ? "held" : first.error().text());
  EXPECT_TRUE(std::filesystem::is_directory(settings));
  EXPECT_TRUE(std::filesystem::is_empty(settings)) << "the claim adds no file to the folder";

  auto second = claim_instance(settings);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_FALSE(*second) << "a second claim while the first lives";

  auto elsewhere = claim_instance(home.path() / "other");
  ASSERT_TRUE(elsewhere && *elsewhere) << "another settings folder is another program";

  first.value().reset();
  auto after = claim_instance(settings);
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_TRUE(*after) << "the folder is free once the first claim is gone";
}

// A holder that ends without cleaning up (a crash, a kill) leaves nothing behind that keeps the
// next start from running.
TEST(SingleInstance, AHolderThatIsKilledLeavesTheFolderFree) {
  test::TempDir home;
  const std::string folder = home.path().string();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // System calls only: the holder takes the folder as a running program does, says so, and
    // waits to be killed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
    const char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the holder did not take the folder";
  ::close(ready[0]);
  auto held = claim_instance(home.path());
  ASSERT_TRUE(held) << held.error().text();
  EXPECT_FALSE(*held) << "another process holds the folder";

  ::kill(holder, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  // An ended process has closed its files by the time it can be waited for.
  auto claim = claim_instance(home.path());
  ASSERT_TRUE(claim) << claim.error().text();
  EXPECT_TRUE(*claim);
}

TEST(SingleInstance, ALaterStartIsHeardAndToldOnceTaken) {
  test::TempDir home;
  auto claim = claim_instance(home.path());
  ASSERT_TRUE(claim && *claim);
  InstanceClaim& held = **claim;
  EXPECT_FALSE(held.take_requests().show_window) << "no start has asked yet";

  auto asked = std::async(std::launch::async, [&] { return ask_running_instance(home.path()); });
  ASSERT_TRUE(readable_within(held.listening_fd(), kPatience));
  // The start waits until its request is taken.
  EXPECT_EQ(asked.wait_for(50ms), std::future_status::timeout);
  const TakenRequests taken = held.take_requests();
  EXPECT_TRUE(taken.show_window);
  EXPECT_FALSE(taken.open_audio_setup) << "a plain start asks for the window only";
  ASSERT_EQ(asked.wait_for(kPatience), std::future_status::ready);
  const auto answer = asked.get();
  EXPECT_TRUE(answer) << answer.error().text();
  EXPECT_FALSE(held.take_requests().show_window) << "a request is taken once";
}

// A start given the option that opens the audio set-up asks for it as well as for the window.
TEST(SingleInstance, AStartThatAsksForTheAudioSetUpIsHeardAsSuch) {
  test::TempDir home;
  auto claim = claim_instance(home.path());
  ASSERT_TRUE(claim && *claim);
  InstanceClaim& held = **claim;
  auto asked = std::async(std::launch::async, [&] {
    return ask_running_instance(home.path(), kPatience, InstanceRequest::open_audio_setup);
  });
  ASSERT_TRUE(readable_within(held.listening_fd(), kPatience));
  const TakenRequests taken = held.take_requests();
  EXPECT_TRUE(taken.show_window);
  EXPECT_TRUE(taken.open_audio_setup);
  ASSERT_EQ(asked.wait_for(kPatience), std::future_status::ready);
  const auto answer = asked.get();
  EXPECT_TRUE(answer) << answer.error().text();
}

// A start that connected while the program was still listening, and is refused when the program
// begins to end, is told that it was refused, not that the program took too long.
TEST(SingleInstance, AStartRefusedByAnEndingProgramIsToldItWasRefused) {
  test::TempDir home;
  auto claim = claim_instance(home.path());
  ASSERT_TRUE(claim && *claim);
  auto asked = std::async(std::launch::async, [&] { return ask_running_instance(home.path()); });
  ASSERT_TRUE(readable_within((*claim)->listening_fd(), kPatience));
  (*claim)->stop_listening();
  ASSERT_EQ(asked.wait_for(kPatience), std::future_status::ready)
      << "the start still waits for a program that refused it";
  const auto answer = asked.get();
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().text().find("closed without taking the request"), std::string::npos)
      << answer.error().text();
}

// The program's window has closed and it is ending: it hears no later start any more, and a
// start waits for the folder instead, and takes it once the program has let go.
TEST(SingleInstance, AnEndingHolderIsNotAskedAndItsFolderIsTakenOnceFree) {
  test::TempDir home;
  auto claim = claim_instance(home.path());
  ASSERT_TRUE(claim && *claim);
  (*claim)->stop_listening();
  EXPECT_FALSE(ask_running_instance(home.path(), kPatience)) << "nobody listens any more";

  auto not_yet = claim_instance_when_free(home.path(), 100ms);
  ASSERT_TRUE(not_yet) << not_yet.error().text();
  EXPECT_FALSE(*not_yet) << "the folder is still held";

  auto waiting = std::async(std::launch::async,
                            [&] { return claim_instance_when_free(home.path(), kPatience); });
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout)
      << "the start waits while the folder is held";
  claim.value().reset();
  ASSERT_EQ(waiting.wait_for(kPatience), std::future_status::ready);
  auto taken = waiting.get();
  ASSERT_TRUE(taken) << taken.error().text();
  EXPECT_TRUE(*taken) << "the start holds the folder once the ending program let go";
  EXPECT_FALSE(*claim_instance(home.path())) << "and holds it alone";
}

TEST(SingleInstance, AStartThatReachesNoOneFails) {
  test::TempDir home;
  EXPECT_FALSE(ask_running_instance(home.path(), 100ms)) << "nobody holds the folder";

  auto claim = claim_instance(home.path());
  ASSERT_TRUE(claim && *claim);
  const auto unanswered = ask_running_instance(home.path(), 100ms);
  ASSERT_FALSE(unanswered) << "the holder never took the request";
  EXPECT_NE(unanswered.error().text().find("did not take the request"), std::string::npos)
      << unanswered.error().text();
}

// One folder reached by other paths (a link to it, a way through a link and back out) is one
// program's: a start by any of them reaches the program that claimed it by another.
TEST(SingleInstance, AStartByAnotherPathToTheFolderReachesItsHolder) {
  test::TempDir home;
  const auto settings = home.path() / "config" / "Velsor";
  const auto deep = home.path() / "elsewhere" / "deep";
  std::filesystem::create_directories(settings);
  std::filesystem::create_directories(deep);
  std::filesystem::create_directory_symlink(home.path() / "config", home.path() / "linked");
  std::filesystem::create_directory_symlink(deep, home.path() / "through");
  std::filesystem::create_directory_symlink(home.path() / "config",
                                            home.path() / "elsewhere" / "config");
  auto claim = claim_instance(settings);
  ASSERT_TRUE(claim && *claim);
  const std::filesystem::path ways[] = {home.path() / "linked" / "Velsor",
                                        home.path() / "through" / ".." / "config" / "Velsor"};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.string());
    EXPECT_EQ(instance_socket_name(way), instance_socket_name(settings));
    auto second = claim_instance(way);
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_FALSE(*second) << "the folder is held, by whatever path";
    auto asked = std::async(std::launch::async, [&] { return ask_running_instance(way); });
    ASSERT_TRUE(readable_within((*claim)->listening_fd(), kPatience));
    EXPECT_TRUE((*claim)->take_requests().show_window);
    ASSERT_EQ(asked.wait_for(kPatience), std::future_status::ready);
    const auto answer = asked.get();
    EXPECT_TRUE(answer) << answer.error().text();
  }
  // Another folder of the same path text, once the first is moved away, is another program's.
  const auto before = instance_socket_name(settings);
  claim.value().reset();
  std::filesystem::rename(settings, home.path() / "config" / "Moved");
  std::filesystem::create_directories(settings);
  EXPECT_NE(instance_socket_name(settings), before);
}

// A program of an earlier version listens by the folder's path text: the user and the FNV-1a
// hash of the absolute, lexically normal path. A start of this version still reaches it.
TEST(SingleInstance, AStartReachesAHolderOfAnEarlierVersion) {
  test::TempDir home;
  const auto settings = home.path() / "Velsor";
  std::filesystem::create_directories(settings);
  const int folder = ::open(settings.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::flock(folder, LOCK_EX | LOCK_NB), 0);
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : settings.lexically_normal().string()) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  char name[64];
  const int named = std::snprintf(name,
                                  sizeof name,
                                  "velsor-instance-%u-%016llx",
                                  ::geteuid(),
                                  static_cast<unsigned long long>(hash));
  ASSERT_GT(named, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name, static_cast<std::size_t>(named));
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(named));
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listening, 0);
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listening, 1), 0);
  auto asked = std::async(std::launch::async, [&] { return ask_running_instance(settings); });
  ASSERT_TRUE(readable_within(listening, kPatience)) << "the earlier version was not asked";
  // It takes a request as it always has: accepted and closed, unread.
  const int request = ::accept(listening, nullptr, nullptr);
  ASSERT_GE(request, 0);
  ::close(request);
  ASSERT_EQ(asked.wait_for(kPatience), std::future_status::ready);
  const auto answer = asked.get();
  EXPECT_TRUE(answer) << answer.error().text();
  ::close(listening);
  ::close(folder);
}

// Any process can reach a socket in the abstract namespace: one of another user is not heard.
TEST(SingleInstance, ARequestOfAnotherUserIsNotHeard) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to start a process as another user";
  test::TempDir home;
  auto claim = claim_instance(home.path());
  ASSERT_TRUE(claim && *claim);
  // Made before the fork: the child only makes system calls.
  const std::string name = instance_socket_name(home.path());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  constexpr uid_t kNobody = 65534;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0)
      ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
      ::_exit(3);
    char byte = 0;
    ::_exit(::read(fd, &byte, 1) == 0 ? 0 : 4);  // closed by the holder
  }
  ASSERT_TRUE(readable_within((*claim)->listening_fd(), kPatience));
  EXPECT_FALSE((*claim)->take_requests().show_window);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace velsor::platform
