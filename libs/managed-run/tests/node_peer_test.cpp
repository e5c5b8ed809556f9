// The local translation node that the managed-run tests talk to: its HTTPS requests, its
// WebSocket connections driven by the test, and how they end.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio/this_coro.hpp>

#include "node_fixture.hpp"
#include "velsor/async/time.hpp"

extern char** environ;

namespace velsor::managed_run::testing {
namespace {

using peers::HttpAnswer;
using peers::NodePeer;
using peers::UpgradeAnswer;

// How long the client waits for what the node did to a socket: far longer than a reset or a
// close frame takes on the loopback.
constexpr std::chrono::seconds kEndingBound{10};

// The client's next message, or none when `bound` passed first (the read is then cancelled: a
// socket so read is not used again).
std::optional<providers::SocketRead> read_within(Loop& loop, providers::WebSocket& stream,
                                                 std::chrono::seconds bound) {
  auto reading = [](providers::WebSocket& s) -> async::Task<providers::SocketRead> {
    auto read = co_await s.read();
    // A read the bound cancelled ends with an ordinary failure value: it came from nobody.
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() != boost::asio::cancellation_type::none) {
      throw std::runtime_error("the read was cancelled");
    }
    co_return read;
  };
  auto raced = loop.run(async::timeout(bound, reading(stream)));
  if (!raced) return std::nullopt;
  return std::move(*raced);
}

// A process started while the node serves, as a test starts the program, an audio client or
// another application beside it; it runs until the object goes.
class ProcessBeside {
 public:
  ProcessBeside() {
    char sleep[] = "sleep";
    char forever[] = "600";
    char* argv[] = {sleep, forever, nullptr};
    if (::posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~ProcessBeside() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ProcessBeside(const ProcessBeside&) = delete;
  ProcessBeside& operator=(const ProcessBeside&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST_F(NodeTest, RequestsReachTheHandlerAndAreRecorded) {
  route([](const peers::HttpExchange& e) {
    if (e.method == "POST" && e.path() == NodePeer::kCreationPath) {
      return HttpAnswer::json(201, "{\"echo\":" + e.body + "}");
    }
    return HttpAnswer::json(404, "{}");
  });
  account::HttpRequest request;
  request.method = "POST";
  request.url = *url::parse(url(NodePeer::kCreationPath));
  request.headers = {{"Authorization", "Bearer t1"}, {"Content-Type", "application/json"}};
  request.body = "{\"a\":1}";
  auto client = this->client();
  auto reply = loop_.run(client->send(std::move(request)));
  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  EXPECT_EQ(reply->status, 201u);
  EXPECT_EQ(reply->body.value_or(""), "{\"echo\":{\"a\":1}}");
  const auto seen = node_.requests_for(NodePeer::kCreationPath);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "{\"a\":1}");
  EXPECT_EQ(seen[0].header("authorization").value_or(""), "Bearer t1");
}

TEST_F(NodeTest, FramesFlowBothWaysOnAnUpgradedSocket) {
  auto connected = connect(NodePeer::control_path("r1"), {{"x-velsor-test", "7"}});
  ASSERT_TRUE(connected.has_value()) << connected.error().to_string();
  auto socket = node_.wait_socket(NodePeer::control_path("r1"));
  ASSERT_NE(socket, nullptr);
  EXPECT_EQ(socket->upgrade().header("x-velsor-test").value_or(""), "7");

  socket->send_text("hello");
  socket->send_binary("bin");
  auto first = loop_.run(connected->stream.read());
  auto second = loop_.run(connected->stream.read());
  EXPECT_EQ(first.kind, providers::SocketRead::Kind::text);
  EXPECT_EQ(first.data, "hello");
  EXPECT_EQ(second.kind, providers::SocketRead::Kind::binary);
  EXPECT_EQ(second.data, "bin");

  ASSERT_TRUE(loop_.run(connected->stream.write_text("one")).has_value());
  ASSERT_TRUE(loop_.run(connected->stream.write_text("two")).has_value());
  EXPECT_EQ(socket->read().value_or(""), "one");
  EXPECT_EQ(socket->read().value_or(""), "two");
  EXPECT_EQ(socket->messages().size(), 2u);

  ASSERT_TRUE(loop_.run(connected->stream.close(1000, "bye")).has_value());
  ASSERT_TRUE(socket->wait_ended());
  EXPECT_EQ(socket->client_close(),
            std::make_optional(std::make_pair(std::uint16_t{1000}, std::string("bye"))));
  EXPECT_EQ(socket->read(std::chrono::milliseconds(0)), std::nullopt);
}

// How the node ends a socket, and what the client sees of it, also when a process started since
// the socket opened runs beside the node: it holds none of the node's connections, so a kill
// resets the connection for the client at once, as a server's cut does.
TEST_F(NodeTest, TheNodeClosesOrKillsASocket) {
  struct Case {
    const char* name;
    bool kill;
    bool process_beside;
  };
  for (const Case c : {Case{"close", false, false},
                       Case{"kill", true, false},
                       Case{"close-beside", false, true},
                       Case{"kill-beside", true, true}}) {
    SCOPED_TRACE(c.name);
    const std::string path = NodePeer::meeting_path(c.name);
    auto connected = connect(path);
    ASSERT_TRUE(connected.has_value()) << connected.error().to_string();
    auto socket = node_.wait_socket(path);
    ASSERT_NE(socket, nullptr);
    std::optional<ProcessBeside> beside;
    if (c.process_beside) {
      beside.emplace();
      ASSERT_TRUE(beside->started());
    }
    if (c.kill) {
      socket->kill();
    } else {
      socket->close(4003, "run ended");
    }
    auto read = read_within(loop_, connected->stream, kEndingBound);
    ASSERT_TRUE(read.has_value()) << "the client never learnt that the node ended the socket";
    if (c.kill) {
      EXPECT_NE(read->kind, providers::SocketRead::Kind::close);
      EXPECT_NE(read->kind, providers::SocketRead::Kind::text);
    } else {
      ASSERT_EQ(read->kind, providers::SocketRead::Kind::close);
      ASSERT_TRUE(read->close.has_value());
      EXPECT_EQ(read->close->code, 4003);
      EXPECT_EQ(read->close->reason, "run ended");
    }
    EXPECT_TRUE(socket->wait_ended());
  }
}

TEST_F(NodeTest, UpgradesAreRefusedOrAnsweredWithHeaders) {
  int upgrades = 0;
  on_upgrade([&](const peers::HttpExchange&) {
    if (++upgrades == 1) return UpgradeAnswer::refused(HttpAnswer::json(409, "{\"code\":\"X\"}"));
    UpgradeAnswer accept;
    accept.headers = {{"x-velsor-continuous-control", "1"}};
    return accept;
  });
  const std::string path = NodePeer::control_path("r2");
  auto refused = connect(path);
  EXPECT_FALSE(refused.has_value());
  EXPECT_TRUE(node_.sockets(path).empty());

  auto accepted = connect(path);
  ASSERT_TRUE(accepted.has_value()) << accepted.error().to_string();
  EXPECT_TRUE(accepted->continuous_control);
  // The refused upgrade was a request too; the socket is the first one upgraded.
  EXPECT_EQ(node_.requests_for(path).size(), 2u);
  EXPECT_NE(node_.wait_socket(path, 1), nullptr);
  EXPECT_EQ(node_.wait_socket(path, 2, std::chrono::milliseconds(0)), nullptr);
}

}  // namespace
}  // namespace velsor::managed_run::testing
