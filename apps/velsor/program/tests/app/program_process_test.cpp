// The real `velsor` executable on a private audio server: its start-up lines, its device-list
// mode, its exit statuses and its clean end on a signal.
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "earlier_start.hpp"
#include "program_fixture.hpp"
#include "velsor/account/sign_in_store.hpp"
#include "velsor/app/archive_records.hpp"
#include "velsor/app/archived_service.hpp"
#include "velsor/app/credentials.hpp"
#include "velsor/core/text.hpp"
#include "velsor/core/time.hpp"
#include "velsor/platform/data_protector.hpp"
#include "velsor/platform/keyring.hpp"
#include "velsor/platform/single_instance.hpp"
#include "velsor/test/files.hpp"
#include "velsor/test/temp_dir.hpp"
#include "velsor/testing/child_process.hpp"
#include "velsor/testing/test_keyring.hpp"

namespace velsor::program {
namespace {

using velsor::testing::Child;
using namespace std::chrono_literals;

// Start-up on a loaded machine can take a while (the audio server's first streams); the bound
// only keeps a hung program from hanging the suite.
constexpr auto kStartBound = 60s;
constexpr auto kExitBound = 20s;
// A copy of a library cut here keeps its ELF and program headers whole but not the segments
// they place.
constexpr std::uintmax_t kCutLibraryBytes = 4096;

class ProgramProcess : public testing::ProgramMachine {
 protected:
  Child start(std::vector<std::string> args = {}, std::vector<std::string> extra_env = {},
              std::string program = VELSOR_PROGRAM_PATH) {
    std::vector<std::string> argv{std::move(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = child_environment();
    // An extra entry replaces the machine's entry of the same name.
    std::erase_if(env, [&](const std::string& entry) {
      const std::string name = entry.substr(0, entry.find('=') + 1);
      return std::any_of(extra_env.begin(), extra_env.end(), [&](const std::string& extra) {
        return extra.starts_with(name);
      });
    });
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return Child(argv, env);
  }

  // Start-up has written its window line and its own engine line after it (the engine thread
  // writes one of its own whenever it gets there).
  static bool running(Child& child) {
    return child.read_until(
        [&] {
          const auto window = child.out().find("VELSOR_WINDOW title=Velsor");
          return window != std::string::npos &&
                 child.out().find("VELSOR_ENGINE loop=running", window) != std::string::npos;
        },
        kStartBound);
  }

  // Start-up has reported the meeting bus ready, once it found the devices after the first frame.
  static bool meeting_bus_ready(Child& child) {
    return child.read_until(
        [&] { return child.err().find("VELSOR_MEETING_BUS ready=true") != std::string::npos; },
        kStartBound);
  }
};

TEST_F(ProgramProcess, StartsWritesItsStartupLinesAndEndsCleanlyOnEachSignal) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    Child child = start();
    ASSERT_TRUE(running(child)) << child.out() << child.err();
    const std::string& out = child.out();
    EXPECT_NE(out.find("VELSOR_UI speak=我说 listen=我听 providers="), std::string::npos);
    EXPECT_NE(out.find("VELSOR_DEVICES speak_inputs="), std::string::npos);
    EXPECT_NE(out.find("VELSOR_HELPER "), std::string::npos);
    EXPECT_NE(out.find("VELSOR_CREDENTIALS doubao=false qwen=false"), std::string::npos);
    // The window title line comes before the engine line of start-up itself.
    EXPECT_LT(out.find("VELSOR_WINDOW title=Velsor"), out.rfind("VELSOR_ENGINE loop=running"));
    ASSERT_EQ(::kill(child.pid(), signal), 0);
    EXPECT_EQ(child.finish(kExitBound), 0) << child.err();
    EXPECT_EQ(child.err().find("shutdown usage confirmation timed out"), std::string::npos)
        << child.err();
  }
}

// Started from a terminal through a pipe (velsor | tee velsor.log), and the terminal closed: the
// pipe's reader is gone with it, and the program's next line on standard output must fail
// unseen, not end the program by the broken pipe before it ended its meeting and let its devices
// go. A second click on the icon makes it write such a line; the hang-up then ends it through its
// normal shut-down.
TEST_F(ProgramProcess, OutputWhoseReaderIsGoneDoesNotEndTheProgram) {
  Child child = start();
  ASSERT_TRUE(running(child)) << child.out() << child.err();
  child.close_out();
  Child second = start();
  EXPECT_EQ(second.finish(kExitBound), 0) << second.out() << second.err();
  // Its line of the later start is written in the turn of the window's loop that took the
  // request, before that loop can take the hang-up.
  ASSERT_EQ(::kill(child.pid(), SIGHUP), 0);
  EXPECT_EQ(child.finish(kExitBound), 0) << child.err();
}

// The audio and keyring libraries, and the others the first frame does not use, are opened only
// once the window's first frame is drawn, by the first call into them: the dynamic loader, which
// reports each library it opens on standard error (LD_DEBUG=files), opens none of them before
// that frame, and the stream library and the audio server's client are opened afterwards, when
// start-up looks for the devices, which it then reports as before.
TEST_F(ProgramProcess, OpensTheAudioAndKeyringLibrariesOnlyAfterTheFirstFrame) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the program links these libraries on this processor";
#endif
  Child child = start({}, {"VELSOR_STARTUP_TIMING=1", "LD_DEBUG=files"});
  ASSERT_TRUE(running(child)) << child.out() << child.err();
  EXPECT_NE(child.out().find("VELSOR_DEVICES speak_inputs="), std::string::npos) << child.out();
  ASSERT_TRUE(meeting_bus_ready(child)) << child.err();
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  EXPECT_EQ(child.finish(kExitBound), 0);
  const std::string& err = child.err();
  const auto first_frame = err.find("VELSOR_STARTUP first_frame");
  ASSERT_NE(first_frame, std::string::npos) << err;
  // The loader names a library it opens as "file=<name> [0];  needed by ..." or "...dynamically
  // loaded by ...".
  const auto opened = [&](const char* library) {
    return err.find(fmt::format("file={} ", library));
  };
  for (const char* library : {"libcubeb.so.0", "libpulse.so.0"}) {
    SCOPED_TRACE(library);
    EXPECT_NE(opened(library), std::string::npos);
    EXPECT_GT(opened(library), first_frame);
  }
  // Boost's URL and JSON readers wait for the account service, which start-up sets up after the
  // frame.
  for (const char* library : {"libboost_url.so.1.81.0", "libboost_json.so.1.81.0"}) {
    SCOPED_TRACE(library);
    const auto at = opened(library);
    EXPECT_TRUE(at == std::string::npos || at > first_frame) << at << " " << first_frame;
  }
  // No Secret Service on this machine and no support image asked for: the keyring and the JPEG
  // reader are never opened. Where the machine has a session bus (the PipeWire one), start-up
  // asks it through GIO, before the frame, whether a keyring is there; without a bus GIO is never
  // opened either.
  std::vector<const char*> never_opened{"libsecret-1.so.0", "libjpeg.so.62"};
  if (!platform::session_bus_address(system_env())) {
    never_opened.insert(never_opened.end(), {"libgio-2.0.so.0", "libgobject-2.0.so.0"});
  }
  for (const char* library : never_opened) {
    SCOPED_TRACE(library);
    EXPECT_EQ(opened(library), std::string::npos);
  }
}

// The first function of OpenSSL's that anything in the process calls, as the dynamic loader binds
// it on that first call (its LD_DEBUG=bindings report), leaving out the bindings OpenSSL's own
// libraries make among themselves; empty when nothing calls OpenSSL. The loader writes a binding's
// version apart from the rest of it, so that another thread's binding may come between the two:
// each binding is read from its own "binding file" to the next.
std::string first_openssl_call(const std::filesystem::path& report) {
  std::ifstream file(report);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::string_view all(text);
  constexpr std::string_view kBinding = "binding file ";
  const auto names_openssl = [](std::string_view part) {
    return part.find("/libcrypto.so") != std::string_view::npos ||
           part.find("/libssl.so") != std::string_view::npos;
  };
  for (auto at = all.find(kBinding); at != std::string_view::npos;) {
    const auto next = all.find(kBinding, at + kBinding.size());
    const std::string_view binding = all.substr(at, next - at);
    at = next;
    const auto to = binding.find(" to ");
    const auto name = binding.find('`');
    const auto end = binding.find('\'', name + 1);
    if (to == std::string_view::npos || name == std::string_view::npos ||
        end == std::string_view::npos) {
      continue;
    }
    if (names_openssl(binding.substr(0, to)) || !names_openssl(binding.substr(to, name - to))) {
      continue;
    }
    return std::string(binding.substr(name + 1, end - name - 1));
  }
  return {};
}

// OpenSSL's set-up, which keeps OpenSSL from freeing its state at exit under threads that still
// use it, holds only as the process's first call into OpenSSL. Start-up makes it while the
// window's markup is read, before the stored keys are decrypted and long before any TLS client:
// the first OpenSSL function anything binds is that set-up's.
TEST_F(ProgramProcess, SetsUpOpenSslBeforeAnyOtherCallIntoIt) {
  const velsor::test::TempDir scratch;
  const auto report = scratch.path() / "bindings";
  Child child = start({}, {"LD_DEBUG=bindings", "LD_DEBUG_OUTPUT=" + report.string()});
  // The loader writes the report of each process to <LD_DEBUG_OUTPUT>.<pid>.
  const auto written = report.string() + "." + std::to_string(child.pid());
  ASSERT_TRUE(running(child)) << child.out() << child.err();
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  EXPECT_EQ(child.finish(kExitBound), 0) << child.err();
  EXPECT_EQ(first_openssl_call(written), "OPENSSL_init_ssl");
}

// Whether the child has ended within `bound`, reading its pipes meanwhile (their end is not the
// child's: the kernel may still be ending it then); a child that has not is killed, so that the
// test fails instead of waiting forever. It is left to be reaped by `finish`.
bool ends_within(Child& child, std::chrono::milliseconds bound) {
  const int ending = static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0));
  if (ending < 0) return false;
  const auto ended = [ending](std::chrono::milliseconds wait) {
    pollfd watch{ending, POLLIN, 0};
    return ::poll(&watch, 1, static_cast<int>(wait.count())) == 1;
  };
  const auto deadline = std::chrono::steady_clock::now() + bound;
  (void)child.read_until([&] { return ended(0ms); }, bound);
  const bool done = ended(std::max(0ms,
                                   std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now())));
  ::close(ending);
  if (!done) ::kill(child.pid(), SIGKILL);
  return done;
}

// A request to end that comes before the window exists is held until the program can end
// through its normal shut-down (status 0); in the device-list mode, which has no window, it
// ends the listing as the signal does. The program is started with SIGTERM blocked, as a
// launcher may start it, and the signal is sent at once: it waits until the program takes it,
// at the first moment the program can.
TEST_F(ProgramProcess, ASignalBeforeTheWindowExistsIsTakenAndEndsTheRun) {
  struct Case {
    std::vector<std::string> args;
    int status;  // -1: ended by the signal
  };
  for (const Case& c : {Case{{}, 0}, Case{{"--list-audio-devices"}, -1}}) {
    SCOPED_TRACE(c.args.empty() ? "window" : c.args.front());
    sigset_t term;
    sigset_t before;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &before), 0);
    Child child = start(c.args);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_GT(child.pid(), 0);
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    ASSERT_TRUE(ends_within(child, kStartBound)) << "the held signal was never taken\n"
                                                 << child.out() << child.err();
    EXPECT_EQ(child.finish(kExitBound), c.status) << child.err();
  }
}

// On a machine whose cables the installer just made, the first start opens the virtual
// microphone and chooses the meeting bus as what the other side is heard from.
TEST_F(ProgramProcess, AfterTheInstallerTheFirstStartOpensTheVirtualMicrophoneAndTheMeetingBus) {
  Child child = start();
  ASSERT_TRUE(child.read_until(
      [&] {
        return child.err().find("VELSOR_VIRTUAL_MIC ready=true") != std::string::npos &&
               child.err().find("VELSOR_MEETING_BUS ready=true") != std::string::npos;
      },
      kStartBound))
      << child.err();
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  EXPECT_EQ(child.finish(kExitBound), 0) << child.err();
  const std::string saved = velsor::test::slurp(settings_dir_ / "settings.toml");
  EXPECT_NE(saved.find("listen_source = \"meeting-bus\""), std::string::npos) << saved;
}

// The capture streams a process holds on the server: the server's indices of its
// source-outputs.
std::vector<std::string> capture_streams_of(const velsor::testing::PulseServer& server, pid_t pid) {
  std::vector<std::string> found;
  auto outputs = server.pactl({"list", "source-outputs"});
  if (!outputs) return {"unreadable"};
  // Each stream's block starts with "Source Output #N" and names its process.
  std::string index;
  std::istringstream lines(*outputs);
  for (std::string raw; std::getline(lines, raw);) {
    const std::string line = std::string(velsor::text::trim(raw));
    constexpr std::string_view kBlock = "Source Output #";
    constexpr std::string_view kOwner = "application.process.id = \"";
    if (line.starts_with(kBlock)) {
      index = line.substr(kBlock.size());
    } else if (line.starts_with(kOwner) &&
               line.substr(kOwner.size()) == std::to_string(pid) + "\"") {
      found.push_back(index);
    }
  }
  return found;
}

// Start-up opens the chosen microphone and the meeting bus and reports them, then lets both go:
// a program that runs no meeting records nothing.
TEST_F(ProgramProcess, StartupChecksItsInputsAndKeepsNoCaptureStreamWhileIdle) {
  Child child = start();
  ASSERT_TRUE(running(child)) << child.out() << child.err();
  EXPECT_NE(child.out().find("VELSOR_MIC opened="), std::string::npos) << child.out();
  ASSERT_TRUE(meeting_bus_ready(child)) << child.err();
  std::vector<std::string> held;
  const auto until = std::chrono::steady_clock::now() + kStartBound;
  do {
    held = capture_streams_of(*server_, child.pid());
    if (held.empty()) break;
    child.read_until([] { return false; }, 50ms);
  } while (std::chrono::steady_clock::now() < until);
  EXPECT_TRUE(held.empty()) << "the idle program still records: stream " << held.front();
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  EXPECT_EQ(child.finish(kExitBound), 0) << child.err();
}

// A process of the machine as /proc shows it now.
struct Seen {
  pid_t pid = 0;
  char state = 0;
  long parent = 0;
  long group = 0;
  std::vector<std::string> argv;
};

std::vector<Seen> processes_now() {
  std::vector<Seen> all;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string number = entry.path().filename().string();
    if (number.empty() || !std::all_of(number.begin(), number.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string fields;
    if (!std::getline(stat, fields) || fields.rfind(')') == std::string::npos) continue;
    Seen seen;
    seen.pid = std::stoi(number);
    std::istringstream after(fields.substr(fields.rfind(')') + 1));
    if (!(after >> seen.state >> seen.parent >> seen.group)) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    for (std::string word; std::getline(cmdline, word, '\0');) seen.argv.push_back(word);
    all.push_back(std::move(seen));
  }
  return all;
}

// The applications that play are listed only while something needs them: a program whose source
// is the meeting bus starts no audio host, also while it looks for the cables every two seconds
// (they are gone here), and one whose source is an application keeps one helper that follows the
// list, never a new one per look.
TEST_F(ProgramProcess, AnAudioHostRunsOnlyWhileAnApplicationIsTheSource) {
  ASSERT_TRUE(server_->driver_setup("remove").has_value());
  const velsor::test::TempDir scratch;
  const auto starts_file = scratch.path() / "host-starts";
  const std::string zoom =
      R"([{"id":"pid:4242","label":"zoom","exe":"/opt/zoom","start_time":5,"active":false}])"
      "\n";
  std::string script = "out:";
  for (const unsigned char c : zoom) script += fmt::format("{:02x}", c);
  script += ";sleep:600000";
  struct Case {
    const char* source;
    bool follows;
  };
  for (const Case c : {Case{"meeting-bus", false}, Case{"app:/opt/zoom", true}}) {
    SCOPED_TRACE(c.source);
    std::filesystem::remove(starts_file);
    write_settings(fmt::format("listen_source = \"{}\"\nonboarding_complete = true\n", c.source));
    Child child = start({},
                        {std::string("VELSOR_AUDIO_HOST=") + VELSOR_FAKE_AUDIO_HOST,
                         "VELSOR_FAKE_HOST_STARTS=" + starts_file.string(),
                         "VELSOR_FAKE_HOST_SCRIPT=" + script});
    ASSERT_TRUE(running(child)) << child.out() << child.err();
    // Three looks for the missing cables, each a catalogue of the devices and the applications.
    ASSERT_TRUE(child.read_until(
        [&] {
          return child.err().find("VELSOR_CATALOG applied request=3") != std::string::npos ||
                 child.err().find("VELSOR_CATALOG failed request=3") != std::string::npos;
        },
        kStartBound))
        << child.err();
    // The hosts started to list the applications (those that capture the chosen source aside).
    std::vector<std::string> listings;
    std::ifstream starts(starts_file);
    for (std::string line; std::getline(starts, line);) {
      if (!line.starts_with("--target")) listings.push_back(line);
    }
    EXPECT_EQ(listings,
              c.follows ? std::vector<std::string>{"--watch"} : std::vector<std::string>{});
    if (c.follows) {
      // Its helper is still there, following.
      const auto processes = processes_now();
      const bool alive = std::any_of(processes.begin(), processes.end(), [&](const Seen& seen) {
        return seen.parent == child.pid() && seen.state != 'Z' && seen.argv.size() > 1 &&
               seen.argv[1] == "--watch";
      });
      EXPECT_TRUE(alive);
    }
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    EXPECT_EQ(child.finish(kExitBound), 0) << child.err();
  }
}

// The processes of process group `group`, its leader and the ended ones aside, by their
// numbers and command lines.
std::vector<std::string> group_members(pid_t group) {
  std::vector<std::string> members;
  for (const Seen& seen : processes_now()) {
    if (seen.group != group || seen.pid == group || seen.state == 'Z') continue;
    members.push_back(fmt::format("{}: {}", seen.pid, fmt::join(seen.argv, " ")));
  }
  return members;
}

// Ctrl+C in the terminal the program was started from, or the terminal closed, signals the
// whole foreground process group at once: the program and the audio host that follows the
// applications. The program ends through its shut-down with status 0, no helper of it is left,
// and the next start runs as usual.
TEST_F(ProgramProcess, CtrlCOrAClosedTerminalEndsTheProgramAndItsHelpersCleanly) {
  write_settings("listen_source = \"app:/opt/zoom\"\nonboarding_complete = true\n");
  for (int signal : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    Child child = start();
    ASSERT_TRUE(running(child)) << child.out() << child.err();
    const pid_t group = child.pid();  // the test's children lead groups of their own
    ASSERT_TRUE(child.read_until([&] { return !group_members(group).empty(); }, kStartBound))
        << "no audio host follows the applications\n"
        << child.err();
    ASSERT_EQ(::kill(-group, signal), 0);
    EXPECT_EQ(child.finish(kExitBound), 0) << child.err();
    std::vector<std::string> left;
    const auto until = std::chrono::steady_clock::now() + kExitBound;
    while (!(left = group_members(group)).empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(left.empty()) << left.front();
    for (const auto& member : left) ::kill(std::stoi(member), SIGKILL);
  }
  Child next = start();
  ASSERT_TRUE(running(next)) << next.out() << next.err();
  EXPECT_EQ(next.out().find("VELSOR_INSTANCE"), std::string::npos) << next.out();
  ASSERT_EQ(::kill(next.pid(), SIGTERM), 0);
  EXPECT_EQ(next.finish(kExitBound), 0) << next.err();
}

// An option the program does not have starts nothing: the refusal names it and the options
// there are, with exit status 2.
TEST_F(ProgramProcess, AnUnknownOptionIsRefusedWithTheOptionsAndStartsNothing) {
  for (const char* option : {"-h", "--hifi-setup=1", "-v"}) {
    SCOPED_TRACE(option);
    Child child = start({"--hifi-setup", option});
    EXPECT_EQ(child.finish(kExitBound), 2);
    EXPECT_EQ(child.out(), "");
    EXPECT_TRUE(child.err().starts_with(std::string("velsor: unknown option '") + option + "'\n"))
        << child.err();
    EXPECT_NE(child.err().find("--list-audio-devices"), std::string::npos) << child.err();
    EXPECT_EQ(child.err().find("VELSOR_"), std::string::npos) << child.err();
  }
}

// Asked for its usage or its version, the program prints it and ends with status 0, as the
// programs of a Linux system do; nothing else of it starts.
TEST_F(ProgramProcess, PrintsItsUsageOrVersionAndEnds) {
  Child help = start({"--help"});
  EXPECT_EQ(help.finish(kExitBound), 0) << help.err();
  EXPECT_TRUE(help.out().starts_with("usage: velsor [--list-audio-devices] [--hifi-setup]\n"))
      << help.out();
  EXPECT_NE(help.out().find("--version"), std::string::npos) << help.out();
  EXPECT_EQ(help.err(), "");

  Child version = start({"--version"});
  EXPECT_EQ(version.finish(kExitBound), 0) << version.err();
  EXPECT_EQ(version.out(), std::string("velsor ") + VELSOR_PROJECT_VERSION + "\n");
  EXPECT_EQ(version.err(), "");
}

// The audio host and the cable installer are found beside the program, in the build tree as
// where `cmake --install` puts them, also under a folder whose name has spaces and Chinese.
TEST_F(ProgramProcess, FindsItsHelpersBesideItselfBuiltAndInstalled) {
  velsor::test::TempDir folder;
  const std::filesystem::path prefix = folder.path() / "我的 程序" / "Velsor app";
  Child install(
      {VELSOR_CMAKE_COMMAND, "--install", VELSOR_BINARY_DIR, "--prefix", prefix.string()});
  ASSERT_EQ(install.finish(kStartBound), 0) << install.err();
  const std::filesystem::path built(VELSOR_PROGRAM_PATH);
  for (const auto& program : {built, prefix / "bin" / "velsor"}) {
    SCOPED_TRACE(program.string());
    // No variable names the host: the program finds it itself.
    Child child = start({}, {"VELSOR_AUDIO_HOST="}, program.string());
    ASSERT_TRUE(running(child)) << child.out() << child.err();
    const std::string& out = child.out();
    const auto line = out.find("VELSOR_HELPER ");
    ASSERT_NE(line, std::string::npos) << out;
    const auto begin = line + std::string_view("VELSOR_HELPER ").size();
    const std::filesystem::path helper = out.substr(begin, out.find('\n', begin) - begin);
    EXPECT_EQ(helper, program.parent_path() / "velsor-audio-host");
    EXPECT_EQ(::access(helper.c_str(), X_OK), 0) << helper;
    EXPECT_EQ(::access((program.parent_path() / "velsor-driver-setup").c_str(), X_OK), 0);
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    EXPECT_EQ(child.finish(kExitBound), 0) << child.err();
  }
}

TEST_F(ProgramProcess, ListsThePrivateServersDevicesWithoutAWindow) {
  Child child = start({"--list-audio-devices"}, {"QT_QPA_PLATFORM=none"});
  ASSERT_EQ(child.finish(kExitBound), 0) << child.err();
  const std::string& out = child.out();
  EXPECT_NE(out.find("VELSOR_DEVICE direction=Input id=desk_mic label=Microphone rate="),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("VELSOR_DEVICE direction=Output id=speakers label=Speakers rate=48000 "
                     "channels=2"),
            std::string::npos)
      << out;
  // Capture devices come first.
  EXPECT_LT(out.find("direction=Input"), out.find("direction=Output"));
  EXPECT_EQ(out.find("VELSOR_WINDOW"), std::string::npos);
}

// With no audio server to ask, the device list fails, and says so by its status as well.
TEST_F(ProgramProcess, ADeviceListWithoutAnAudioServerEndsWithStatusOne) {
  const auto nowhere = home_ / "no-audio-server";
  Child child = start({"--list-audio-devices"},
                      {"QT_QPA_PLATFORM=none", "PULSE_SERVER=unix:" + nowhere.string()});
  EXPECT_EQ(child.finish(kExitBound), 1) << child.err();
  EXPECT_NE(child.err().find("VELSOR_DEVICES "), std::string::npos) << child.err();
  EXPECT_EQ(child.out().find("VELSOR_DEVICE "), std::string::npos) << child.out();
}

TEST_F(ProgramProcess, InvalidRtcInstallationEndsWithStatusOneEvenInDeviceListMode) {
  const auto config = home_ / "rtc-desktop.json";
  velsor::test::put(config, "{ not json");
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"--list-audio-devices"}}) {
    Child child = start(args, {"VELSOR_RTC_DESKTOP_CONFIG=" + config.string()});
    EXPECT_EQ(child.finish(kExitBound), 1);
    EXPECT_NE(child.err().find("VELSOR_RTC_STARTUP "), std::string::npos) << child.err();
    EXPECT_EQ(child.out().find("VELSOR_DEVICE"), std::string::npos);
  }
}

// An installation of the stand-in RTC library beside its file, with the library's own devices
// (on by default), as a user would write it.
std::filesystem::path install_rtc_stand_in(const std::filesystem::path& folder,
                                           std::string_view bridge = "lib.so") {
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(VELSOR_RTC_STAND_IN_PATH, folder / "lib.so");
  velsor::test::put(folder / "rtc-sdk.so", "sdk");
  const auto config = folder / "rtc-desktop.json";
  velsor::test::put(config,
                    R"({"app_id": "0123456789abcdef0123456789abcdef", "bridge_library": ")" +
                        std::string(bridge) + R"(", "sdk_library": "rtc-sdk.so"})");
  return config;
}

TEST_F(ProgramProcess, StartsWithAnRtcInstallationThatUsesTheLibrarysOwnDevices) {
  const auto config = install_rtc_stand_in(home_ / "rtc");
  Child child = start({}, {"VELSOR_RTC_DESKTOP_CONFIG=" + config.string()});
  ASSERT_TRUE(running(child)) << child.out() << child.err();
  EXPECT_NE(child.err().find("VELSOR_RTC_INSTALLATION meeting_transport=false "
                             "sdk_audio_devices=true"),
            std::string::npos)
      << child.err();
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  EXPECT_EQ(child.finish(kExitBound), 0) << child.err();
}

// Each refusal of the library names the file or folder and what is wrong with it, one way for
// one fault: a place others could change is refused as the installation is read, a file the
// loader would fault on as the library is loaded.
TEST_F(ProgramProcess, AnRtcLibraryRefusedAtStartUpNamesWhy) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<std::string(const fs::path& folder)> spoil;  // the bridge to use
    std::string said;
  };
  const auto mode = [](fs::perms perms) {
    return [perms](const fs::path& folder) {
      fs::permissions(folder / "lib.so", perms);
      return std::string("lib.so");
    };
  };
  const Case cases[] = {
      {"a library its group may write (0775)",
       mode(fs::perms(0775)),
       "RTC_INSTALLATION_LIBRARY_UNSAFE ({folder}/lib.so is writable by other users)"},
      {"a library all may write (0757)",
       mode(fs::perms(0757)),
       "RTC_INSTALLATION_LIBRARY_UNSAFE ({folder}/lib.so is writable by other users)"},
      {"a library of another user",
       [](const fs::path& folder) {
         EXPECT_EQ(::chown((folder / "lib.so").c_str(), 1001, 1001), 0) << "needs root";
         return std::string("lib.so");
       },
       "RTC_INSTALLATION_LIBRARY_UNSAFE ({folder}/lib.so belongs to another user)"},
      {"a link to a library all may write (0777)",
       [](const fs::path& folder) {
         fs::permissions(folder / "lib.so", fs::perms(0777));
         fs::create_symlink(folder / "lib.so", folder / "link.so");
         return std::string("link.so");
       },
       "RTC_INSTALLATION_LIBRARY_UNSAFE ({folder}/lib.so is writable by other users)"},
      {"a link in a folder others may write",
       [](const fs::path& folder) {
         fs::create_directory(folder / "open");
         fs::permissions(folder / "open", fs::perms::all);
         fs::create_symlink(folder / "lib.so", folder / "open" / "lib.so");
         return std::string("open/lib.so");
       },
       "RTC_INSTALLATION_LIBRARY_UNSAFE ({folder}/open is writable by other users)"},
      {"a file too short for its headers",
       [](const fs::path& folder) {
         velsor::test::put(folder / "short.so",
                           "\x7f"
                           "ELF");
         return std::string("short.so");
       },
       "RTC_BRIDGE_LOAD:-1 ({folder}/short.so is too short for its ELF headers (4 bytes))"},
      {"a library cut inside its loaded segments",
       [](const fs::path& folder) {
         fs::resize_file(folder / "lib.so", kCutLibraryBytes);
         return std::string("lib.so");
       },
       "RTC_BRIDGE_LOAD:-1 ({folder}/lib.so is cut short inside its loaded segments (" +
           std::to_string(kCutLibraryBytes) + " of "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = home_ / ("rtc" + std::to_string(n++));
    const auto config = install_rtc_stand_in(folder);
    const std::string bridge = c.spoil(folder);
    velsor::test::put(config,
                      R"({"app_id": "0123456789abcdef0123456789abcdef", "bridge_library": ")" +
                          bridge + R"(", "sdk_library": "rtc-sdk.so"})");
    Child child = start({}, {"VELSOR_RTC_DESKTOP_CONFIG=" + config.string()});
    EXPECT_EQ(child.finish(kExitBound), 1) << child.err();
    const std::string said =
        "VELSOR_RTC_STARTUP " + text::replace_all(c.said, "{folder}", folder.string());
    EXPECT_NE(child.err().find(said), std::string::npos) << child.err();
  }
}

std::size_t occurrences(std::string_view text, std::string_view word) {
  std::size_t n = 0;
  for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// A second click on the icon while the program runs hands over to the running program before it
// reads the RTC installation: that is the running program's, whose library it already holds, so
// the second start neither opens the library (the loader, LD_DEBUG=files, names no file of the
// installation) nor ends on a file the running program read differently when it started.
TEST_F(ProgramProcess, ASecondStartHandsOverWithoutTouchingTheRtcInstallation) {
  struct Case {
    const char* what;
    std::function<std::filesystem::path(const std::filesystem::path& folder)> install;
  };
  const Case cases[] = {
      {"an installation that works",
       [](const std::filesystem::path& folder) { return install_rtc_stand_in(folder); }},
      {"an installation file that does not read",
       [](const std::filesystem::path& folder) {
         std::filesystem::create_directories(folder);
         velsor::test::put(folder / "rtc-desktop.json", "{ not json");
         return folder / "rtc-desktop.json";
       }},
      {"an installation whose library is no library",
       [](const std::filesystem::path& folder) {
         const auto config = install_rtc_stand_in(folder);
         velsor::test::put(folder / "lib.so", "not a library");
         return config;
       }},
  };
  Child running_program = start();
  ASSERT_TRUE(running(running_program)) << running_program.out() << running_program.err();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto folder = home_ / ("second-rtc" + std::to_string(n++));
    const auto config = c.install(folder);
    Child second = start({}, {"VELSOR_RTC_DESKTOP_CONFIG=" + config.string(), "LD_DEBUG=files"});
    EXPECT_EQ(second.finish(kExitBound), 0) << second.err();
    EXPECT_NE(second.out().find("VELSOR_INSTANCE already running, its window shown"),
              std::string::npos)
        << second.out() << second.err();
    EXPECT_EQ(second.err().find("VELSOR_RTC_"), std::string::npos) << second.err();
    EXPECT_EQ(second.err().find(folder.string()), std::string::npos) << second.err();
  }
  ASSERT_TRUE(running_program.read_until(
      [&] {
        return occurrences(running_program.out(),
                           "VELSOR_INSTANCE a later start showed the window") == std::size(cases);
      },
      kStartBound))
      << running_program.out();
  ASSERT_EQ(::kill(running_program.pid(), SIGTERM), 0);
  EXPECT_EQ(running_program.finish(kExitBound), 0) << running_program.err();
}

// One settings folder reached by other path texts (a symlinked configuration folder, a way
// through a link and back out of it) is still the one program's: a second start there shows
// the running window and ends at once, rather than waiting for a program it cannot reach.
TEST_F(ProgramProcess, ASecondStartOnTheSameFolderByAnotherPathReachesTheRunningProgram) {
  const auto config = server_->config_dir();
  const auto linked = home_ / "linked-config";
  std::filesystem::create_directory_symlink(config, linked);
  // A link into the home's subfolder, so that "through/.." is the home folder on the disk but
  // the link's folder in the text.
  const auto elsewhere = home_ / "elsewhere" / "deep";
  std::filesystem::create_directories(elsewhere);
  const auto through = home_ / "through";
  std::filesystem::create_directory_symlink(elsewhere, through);
  std::filesystem::create_directory_symlink(config, elsewhere.parent_path() / "config");
  const std::string ways[] = {
      linked.string(), (through / ".." / "config").string(), (config / "." / "").string()};
  Child running_program = start();
  ASSERT_TRUE(running(running_program)) << running_program.out() << running_program.err();
  std::size_t shown = 0;
  for (const std::string& way : ways) {
    SCOPED_TRACE(way);
    const auto began = std::chrono::steady_clock::now();
    Child second = start({}, {"XDG_CONFIG_HOME=" + way});
    EXPECT_EQ(second.finish(kExitBound), 0) << second.out() << second.err();
    EXPECT_NE(second.out().find("VELSOR_INSTANCE already running, its window shown"),
              std::string::npos)
        << second.out() << second.err();
    // Far less than the wait for a program that no longer takes requests.
    EXPECT_LT(std::chrono::steady_clock::now() - began, platform::kInstanceEndWait);
    ++shown;
    ASSERT_TRUE(running_program.read_until(
        [&] {
          return occurrences(running_program.out(),
                             "VELSOR_INSTANCE a later start showed the window") == shown;
        },
        kStartBound))
        << running_program.out();
  }
  ASSERT_EQ(::kill(running_program.pid(), SIGTERM), 0);
  EXPECT_EQ(running_program.finish(kExitBound), 0) << running_program.err();
}

// Two starts within a moment of each other, as a double click on the icon makes them, on a
// machine where the program has never run (no settings folder yet): one of them runs and shows
// its window, the other hands over to it and ends with status 0 having made and opened nothing
// (no devices, no audio host, no RTC installation), and the running one shows its window for it.
TEST_F(ProgramProcess, ADoubleClickOnTheIconRunsTheProgramOnce) {
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove_all(settings_dir_);
    Child starts[] = {start(), start()};
    // The one that hands over ends; the other runs on.
    int ended = -1;
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    while (ended < 0 && std::chrono::steady_clock::now() < deadline) {
      for (int i = 0; i < 2 && ended < 0; ++i) {
        (void)starts[i].read_until([] { return false; }, 50ms);
        if (starts[i].exit_code_if_ended()) ended = i;
      }
    }
    ASSERT_GE(ended, 0) << "neither start ended\n" << starts[0].err() << starts[1].err();
    Child& handed = starts[ended];
    Child& runs = starts[1 - ended];
    (void)handed.finish(kExitBound);  // what is left in its pipes
    EXPECT_NE(handed.out().find("VELSOR_INSTANCE already running, its window shown"),
              std::string::npos)
        << handed.out() << handed.err();
    for (const char* made : {"VELSOR_WINDOW", "VELSOR_HELPER", "VELSOR_DEVICES", "VELSOR_RTC_"}) {
      EXPECT_EQ(handed.out().find(made), std::string::npos) << made << "\n" << handed.out();
      EXPECT_EQ(handed.err().find(made), std::string::npos) << made << "\n" << handed.err();
    }
    ASSERT_TRUE(running(runs)) << runs.out() << runs.err();
    ASSERT_TRUE(runs.read_until(
        [&] {
          return runs.out().find("VELSOR_INSTANCE a later start showed the window") !=
                 std::string::npos;
        },
        kStartBound))
        << runs.out();
    EXPECT_EQ(occurrences(runs.out(), "VELSOR_WINDOW title=Velsor"), 1u);
    ASSERT_EQ(::kill(runs.pid(), SIGTERM), 0);
    EXPECT_EQ(runs.finish(kExitBound), 0) << runs.err();
  }
}

// The address, in the abstract namespace, a program holding `settings_dir` is reached on.
socklen_t instance_address(const std::filesystem::path& settings_dir, sockaddr_un& address) {
  const std::string name = platform::instance_socket_name(settings_dir);
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// The listening end of the socket a program holding `settings_dir` is reached on.
int listen_as_the_running_program(const std::filesystem::path& settings_dir) {
  sockaddr_un address{};
  const socklen_t length = instance_address(settings_dir, address);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Of two starts at once, the one that took the folder may not yet listen when the other asks:
// the other start hands over once it does, rather than waiting for the folder to be free and
// ending with status 1. The test stands for the first start: it holds the folder and only
// begins to listen a while after the second start asked.
TEST_F(ProgramProcess, AStartThatComesBeforeTheRunningProgramListensHandsOverOnceItDoes) {
  constexpr auto kListensLater = 500ms;
  std::filesystem::create_directories(settings_dir_);
  const int folder = ::open(settings_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::flock(folder, LOCK_EX | LOCK_NB), 0);
  Child second = start();
  (void)second.read_until([] { return false; }, kListensLater);
  const int listening = listen_as_the_running_program(settings_dir_);
  ASSERT_GE(listening, 0);
  pollfd asked{listening, POLLIN, 0};
  ASSERT_EQ(::poll(&asked, 1, static_cast<int>(kExitBound / 1ms)), 1)
      << "the second start never asked\n"
      << second.out() << second.err();
  const int request = ::accept(listening, nullptr, nullptr);
  ASSERT_GE(request, 0);
  ::close(request);  // taken
  EXPECT_EQ(second.finish(kExitBound), 0) << second.out() << second.err();
  EXPECT_NE(second.out().find("VELSOR_INSTANCE already running, its window shown"),
            std::string::npos)
      << second.out() << second.err();
  ::close(listening);
  ::close(folder);
}

// The program is ended and started again at once, as a person who closes it and clicks its
// icon straight away: the new start runs fully, whether it came while the first still ended
// (it waits for the folder) or after.
TEST_F(ProgramProcess, AStartRightAfterTheProgramIsEndedRunsFully) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    Child first = start();
    ASSERT_TRUE(running(first)) << first.out() << first.err();
    ASSERT_EQ(::kill(first.pid(), signal), 0);
    Child again = start();
    EXPECT_EQ(first.finish(kExitBound), 0) << first.err();
    ASSERT_TRUE(running(again)) << again.out() << again.err();
    ASSERT_TRUE(meeting_bus_ready(again)) << again.err();
    EXPECT_EQ(again.out().find("VELSOR_INSTANCE already running"), std::string::npos)
        << again.out();
    ASSERT_EQ(::kill(again.pid(), SIGTERM), 0);
    EXPECT_EQ(again.finish(kExitBound), 0) << again.err();
  }
}

// Whether a program of `settings_dir` still listens for later starts (a connection it takes is a
// request for its window, which it shows).
bool still_listens(const std::filesystem::path& settings_dir) {
  sockaddr_un address{};
  const socklen_t length = instance_address(settings_dir, address);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool connected =
      fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  if (fd >= 0) ::close(fd);
  return connected;
}

// Whether some process holds the claim on `settings_dir`.
bool folder_held(const std::filesystem::path& settings_dir) {
  const int fd = ::open(settings_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);  // and the lock with it, when this took it
  return held;
}

// A start that comes while the program is still ending (its window gone, the meeting being
// saved, the devices let go) waits for it and then runs fully. The ending is held up for a while
// by stopping the program's process as soon as it no longer hears later starts.
TEST_F(ProgramProcess, AStartWhileTheProgramIsStillEndingWaitsAndThenRuns) {
  constexpr auto kEndingHeldUp = 1500ms;
  constexpr int kTries = 5;  // a program that ended before it could be stopped is started again
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, kTries) << "the program never was caught ending";
    Child first = start();
    ASSERT_TRUE(running(first)) << first.out() << first.err();
    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    const auto deadline = std::chrono::steady_clock::now() + kExitBound;
    while (still_listens(settings_dir_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
    if (!folder_held(settings_dir_)) {
      ::kill(first.pid(), SIGCONT);
      EXPECT_EQ(first.finish(kExitBound), 0) << first.err();
      continue;
    }
    Child again = start();
    (void)again.read_until([] { return false; }, kEndingHeldUp);
    EXPECT_EQ(again.exit_code_if_ended(), std::nullopt)
        << "the start did not wait for the ending program\n"
        << again.out() << again.err();
    EXPECT_EQ(again.out().find("VELSOR_WINDOW"), std::string::npos) << again.out();
    ASSERT_EQ(::kill(first.pid(), SIGCONT), 0);
    EXPECT_EQ(first.finish(kExitBound), 0) << first.err();
    ASSERT_TRUE(running(again)) << again.out() << again.err();
    EXPECT_NE(again.out().find("VELSOR_INSTANCE the program that was ending has ended"),
              std::string::npos)
        << again.out();
    ASSERT_TRUE(meeting_bus_ready(again)) << again.err();
    ASSERT_EQ(::kill(again.pid(), SIGTERM), 0);
    EXPECT_EQ(again.finish(kExitBound), 0) << again.err();
    break;
  }
}

TEST_F(ProgramProcess, StartsAndSaysWhyWhenItsFilesDoNotRead) {
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* said;
  };
  const auto settings = settings_dir_ / "settings.toml";
  const auto credentials = settings_dir_ / "credentials.dpapi";
  const Case cases[] = {
      {"settings file is a FIFO",
       [&] { ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0); },
       "settings.toml"},
      {"settings path is a folder",
       [&] { std::filesystem::create_directories(settings); },
       "VELSOR_SETTINGS settings file unreadable"},
      {"credentials file broken",
       [&] { velsor::test::put(credentials, "garbage"); },
       "VELSOR_CREDENTIALS file unreadable: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(settings_dir_);
    std::filesystem::create_directories(settings_dir_);
    c.make();
    Child child = start();
    ASSERT_TRUE(running(child)) << child.out() << child.err();
    EXPECT_NE(child.err().find(c.said), std::string::npos) << child.err();
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    EXPECT_EQ(child.finish(kExitBound), 0) << child.err();
  }
}

// XDG base folders given as relative paths are not the user's folders: the program started from
// some folder keeps its settings, its History and its key under the home folder, never under the
// folder it was started from.
TEST_F(ProgramProcess, RelativeXdgFoldersLeaveNothingInTheFolderItWasStartedFrom) {
  const auto started_from = home_ / "started from";
  std::filesystem::create_directories(started_from);
  const auto before = std::filesystem::current_path();
  ASSERT_EQ(::chdir(started_from.c_str()), 0);
  Child child = start({}, {"XDG_CONFIG_HOME=settings", "XDG_DATA_HOME=./data"});
  ASSERT_EQ(::chdir(before.c_str()), 0);
  ASSERT_TRUE(running(child)) << child.out() << child.err();
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  EXPECT_EQ(child.finish(kExitBound), 0) << child.err();
  // (The audio server's client library keeps its own cookie under the relative folder.)
  EXPECT_FALSE(std::filesystem::exists(started_from / "settings" / "Velsor"));
  EXPECT_FALSE(std::filesystem::exists(started_from / "data"));
  EXPECT_TRUE(std::filesystem::is_directory(home_ / ".config" / "Velsor" / "sessions"));
  EXPECT_TRUE(std::filesystem::exists(home_ / ".local" / "share" / "velsor" / "protect" / "lock"));
}

// A run killed during a meeting leaves its session without an end; the next start ends it at its
// last caption, in its file too, so that History does not count its length up to the present.
TEST_F(ProgramProcess, AMeetingAKilledRunLeftOpenIsEndedAtTheNextStart) {
  app::Session left_open;
  left_open.mode = app::SessionMode::meeting;
  left_open.id = "20250103T100000.000Z-0123456789abcdef0123456789abcdef";
  left_open.started_at = time::parse_rfc3339("2025-01-03T10:00:00Z").value();
  left_open.service = app::read_service_text("doubao");
  left_open.direction = "zh-en";
  left_open.captions = {{true, "你好", "Hello", 4'000}, {false, "Bye", "再见", 1'712'000}};
  const auto file = settings_dir_ / "sessions" / (left_open.id + ".json");
  velsor::test::put(file, app::encode_session(left_open));

  Child child = start();
  ASSERT_TRUE(running(child)) << child.out() << child.err();
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  EXPECT_EQ(child.finish(kExitBound), 0) << child.err();
  EXPECT_NE(child.out().find("VELSOR_ARCHIVE ended 1 sessions an earlier run left open"),
            std::string::npos)
      << child.out();
  std::ifstream in(file);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto read = app::decode_session(text);
  ASSERT_TRUE(read.has_value()) << text;
  EXPECT_EQ(read->ended_at, time::parse_rfc3339("2025-01-03T10:28:32Z").value());
  EXPECT_EQ(read->captions, left_open.captions);
}

// On a desktop whose session runs a keyring, the key file of an earlier version moves into it
// at the first start; the personal keys and the sign-in saved under it open after a restart,
// and no key file is made again.
TEST_F(ProgramProcess, OnADesktopWithAKeyringTheSavedKeysAndSignInSurviveARestartWithoutAKeyFile) {
  auto keyring = velsor::testing::TestKeyring::start();
  ASSERT_TRUE(keyring.has_value()) << keyring.error();
  auto key_dir = platform::user_key_dir(system_env());
  ASSERT_TRUE(key_dir.has_value());
  const auto key_file = *key_dir / "user.key";
  {
    // What an earlier version left: the key file and both documents made under it.
    platform::KeyFileProtector earlier(*key_dir);
    app::Credentials keys;
    keys.doubao = "sk-saved-doubao-key";
    ASSERT_TRUE(app::CredentialsStore(settings_dir_, earlier).save(keys));
    auto shared = std::shared_ptr<platform::DataProtector>(
        std::make_shared<platform::KeyFileProtector>(*key_dir));
    ASSERT_TRUE(account::SignInStore(settings_dir_, shared).save("saved-refresh-token"));
  }
  ASSERT_TRUE(std::filesystem::exists(key_file));
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    Child child = start();
    ASSERT_TRUE(running(child)) << child.out() << child.err();
    EXPECT_NE(child.out().find("VELSOR_CREDENTIALS doubao=true"), std::string::npos) << child.out();
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    EXPECT_EQ(child.finish(kExitBound), 0) << child.err();
    const bool moved =
        child.err().find("VELSOR_KEYRING moved the data-protection key from " + key_file.string() +
                         " into the Secret Service") != std::string::npos;
    // Said once, at the start that moved it; the restart finds the key and says nothing.
    EXPECT_EQ(moved, run == 1) << child.err();
    if (run == 2) {
      EXPECT_EQ(child.err().find("VELSOR_KEYRING"), std::string::npos) << child.err();
    }
    EXPECT_FALSE(std::filesystem::exists(key_file));
    auto items = (*keyring)->items();
    ASSERT_TRUE(items.has_value()) << items.error();
    EXPECT_EQ(items->size(), 1u);
  }
  // The sign-in opens under the keyring's key as the account's store reads it.
  auto protector = std::make_shared<platform::UserDataProtector>(
      *key_dir, settings_dir_, [folder = *key_dir] { return platform::connect_keyring(folder); });
  EXPECT_EQ(protector->status().place, platform::KeyPlace::keyring);
  auto token = account::SignInStore(settings_dir_, protector).load();
  ASSERT_TRUE(token.has_value()) << token.error().log_text();
  EXPECT_EQ(token->value_or(""), "saved-refresh-token");
}

// The morning after a reboot with automatic log-in: the keyring daemon loads the login keyring
// locked and nobody has unlocked it yet. The program starts without the saved keys and changes
// nothing on disk; once the keyring is unlocked, the next start has the saved key again.
TEST_F(ProgramProcess, AKeyringLoadedLockedAtLogInLosesNothingAndOpensOnceUnlocked) {
  auto keyring = velsor::testing::TestKeyring::start();
  ASSERT_TRUE(keyring.has_value()) << keyring.error();
  auto key_dir = platform::user_key_dir(system_env());
  ASSERT_TRUE(key_dir.has_value());
  ASSERT_NO_FATAL_FAILURE(testing::save_as_an_earlier_start(
      *key_dir, settings_dir_, "saved-refresh-token", "sk-saved-before-the-reboot"));
  auto on_disk = [&] {
    std::map<std::filesystem::path, std::string> found;
    for (const auto& root : {settings_dir_, *key_dir}) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().filename() != platform::kKeyLockFileName &&
            entry.path().extension() != ".toml") {
          found[entry.path()] = velsor::test::slurp(entry.path());
        }
      }
    }
    return found;
  };
  const auto before = on_disk();
  ASSERT_TRUE((*keyring)->start_service_locked()) << (*keyring)->log();
  {
    Child child = start();
    ASSERT_TRUE(running(child)) << child.out() << child.err();
    EXPECT_NE(child.out().find("VELSOR_CREDENTIALS doubao=false"), std::string::npos)
        << child.out();
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
    EXPECT_EQ(child.finish(kExitBound), 0) << child.err();
    EXPECT_NE(child.err().find("VELSOR_KEYRING the keyring that keeps the data-protection key "
                               "stayed locked; saved keys are not opened and nothing is written "
                               "in this run"),
              std::string::npos)
        << child.err();
    EXPECT_EQ(child.err().find("key-lost"), std::string::npos) << child.err();
  }
  // No document kept aside, no new key file, nothing written over.
  EXPECT_EQ(on_disk(), before);
  ASSERT_TRUE((*keyring)->unlock()) << (*keyring)->log();
  Child child = start();
  ASSERT_TRUE(running(child)) << child.out() << child.err();
  EXPECT_NE(child.out().find("VELSOR_CREDENTIALS doubao=true"), std::string::npos) << child.out();
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  EXPECT_EQ(child.finish(kExitBound), 0) << child.err();
  EXPECT_EQ(child.err().find("VELSOR_KEYRING"), std::string::npos) << child.err();
  EXPECT_EQ(on_disk(), before);
  auto items = (*keyring)->items();
  ASSERT_TRUE(items.has_value()) << items.error();
  EXPECT_EQ(items->size(), 1u);
}

}  // namespace
}  // namespace velsor::program
