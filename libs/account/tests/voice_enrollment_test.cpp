/*
 * Exercises the voice enrollment request against a local test peer and checks the text each
 * outcome turns into. The fixture's post sends one request through the test client, and a handler
 * set with route beforehand decides the answer, so route has to come first wherever a reply is
 * expected. The central question is result_unknown: whether a failed call may still have changed
 * something at the provider. Two tests leave the peer out and build their own client whose
 * resolver leads to a loopback port that refuses or never completes the connection.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "net_fixture.hpp"
#include "velsor/account/voice_enrollment.hpp"

namespace velsor::account {
namespace {

using peers::HttpAnswer;
using peers::HttpExchange;
using namespace std::chrono_literals;

// One row of the code table echoes this key inside a reply's code, and the result must then read
// code=None, so the key does not reach the error text.
constexpr std::string_view kKey = "key-SECRET-42";

class VoiceEnrollment : public testing::NetTest {
 protected:
  // The base URL ends in /api/v3/tts and the operation is passed apart from it; the peer sees the
  // two joined as /api/v3/tts/voice_clone. The client is held in c until run has returned the
  // result, because the request uses it by reference.
  EnrollmentResult post(bool may_change_state, std::string key = std::string(kKey)) {
    auto c = client();
    return run(
        doubao_enrollment_request(*c,
                                  std::string(official_international_origin()) + "/api/v3/tts",
                                  "voice_clone",
                                  std::move(key),
                                  R"({"speaker_id":"S"})",
                                  may_change_state));
  }
  // Folds success and failure into one string, so a table row can state either outcome in full.
  static std::string shown(const EnrollmentResult& r) { return r ? "ok" : r.error().to_string(); }
};

TEST_F(VoiceEnrollment, CodeTable) {
  struct Case {
    HttpAnswer answer;
    bool may_change_state;
    std::string result;
  };
  // The text around the padding is 17 + 2 = 19 bytes, so the body comes to kMaxEnrollmentReply - 1
  // bytes: just inside the limit and still accepted.
  const std::string big_ok =
      R"({"code":0,"pad":")" + std::string(kMaxEnrollmentReply - 20, 'a') + R"("})";
  // A 2xx reply passes with no code or with the number 0 or 20000000; the string "0" is a
  // rejection. A code is quoted only if it is fit to show: one with a space, one of 81 characters
  // and one containing the key all become None. A 5xx leaves the result unknown only when the call
  // may change state, while a 4xx, or a 200 with a rejecting code, is a definite no.
  const std::vector<Case> cases = {
      {HttpAnswer::json(200, R"({"status":1})"), true, "ok"},
      {HttpAnswer::json(200, R"({"code":0})"), true, "ok"},
      {HttpAnswer::json(200, R"({"code":20000000})"), true, "ok"},
      {HttpAnswer::json(200, R"({"code":45000001})"),
       true,
       "voice enrollment rejected (HTTP 200, code=Some(\"45000001\"), result_unknown=false)"},
      {HttpAnswer::json(200, R"({"code":"0"})"),
       true,
       "voice enrollment rejected (HTTP 200, code=Some(\"0\"), result_unknown=false)"},
      {HttpAnswer::json(503, "<html/>"),
       true,
       "voice enrollment rejected (HTTP 503, code=None, result_unknown=true)"},
      {HttpAnswer::json(503, "<html/>"),
       false,
       "voice enrollment rejected (HTTP 503, code=None, result_unknown=false)"},
      {HttpAnswer::json(404, R"({"code":"NotFound"})"),
       true,
       "voice enrollment rejected (HTTP 404, code=Some(\"NotFound\"), result_unknown=false)"},
      {HttpAnswer::json(500, R"({"code":"has space"})"),
       true,
       "voice enrollment rejected (HTTP 500, code=None, result_unknown=true)"},
      {HttpAnswer::json(500, R"({"code":")" + std::string(81, 'a') + R"("})"),
       false,
       "voice enrollment rejected (HTTP 500, code=None, result_unknown=false)"},
      {HttpAnswer::json(400, R"({"code":"bad-key-SECRET-42"})"),
       false,
       "voice enrollment rejected (HTTP 400, code=None, result_unknown=false)"},
      {HttpAnswer::json(200, "not json"),
       true,
       "invalid voice enrollment response (result_unknown=true)"},
      {HttpAnswer::json(200, big_ok.substr(0, big_ok.size())), true, "ok"},
      {HttpAnswer::json(200, std::string(kMaxEnrollmentReply + 1, ' ')),
       false,
       "invalid voice enrollment response (result_unknown=false)"},
      // A body too large to read: after a 2xx or 5xx the provider may have acted, after a 4xx
      // it did not.
      {HttpAnswer::json(200, std::string(kMaxEnrollmentReply + 1, ' ')),
       true,
       "invalid voice enrollment response (result_unknown=true)"},
      {HttpAnswer::json(502, std::string(kMaxEnrollmentReply + 1, ' ')),
       true,
       "invalid voice enrollment response (result_unknown=true)"},
      {HttpAnswer::json(413, std::string(kMaxEnrollmentReply + 1, ' ')),
       true,
       "invalid voice enrollment response (result_unknown=false)"},
      {HttpAnswer::dropped(),
       true,
       "voice enrollment request failed (timeout=false, result_unknown=true)"},
  };
  for (const auto& c : cases) {
    // Replaces the previous row's handler. It refers to c rather than copying it, which holds
    // because post finishes within the same iteration.
    route([&](const HttpExchange&) { return c.answer; });
    EXPECT_EQ(shown(post(c.may_change_state)), c.result)
        << c.answer.status << " " << c.answer.body.substr(0, 60);
  }
}

TEST_F(VoiceEnrollment, RequestHeadersAndAFreshRequestId) {
  route([](const HttpExchange&) { return HttpAnswer::json(200, "{}"); });
  // The blanks around this key must be gone from the header checked below.
  ASSERT_TRUE(post(true, "  key-SECRET-42 "));
  ASSERT_TRUE(post(true));
  const auto seen = peer_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/v3/tts/voice_clone");
  EXPECT_EQ(seen[0].header("x-api-key"), std::string(kKey));
  EXPECT_EQ(seen[0].body, R"({"speaker_id":"S"})");
  // 36 characters is the length of a hyphenated UUID: 32 hex digits and 4 hyphens.
  EXPECT_EQ(seen[0].header("x-api-request-id")->size(), 36u);
  EXPECT_NE(seen[0].header("x-api-request-id"), seen[1].header("x-api-request-id"));
}

// A key of blanks alone counts as missing, while a line break inside a key, which cannot stand in
// a header value, makes it invalid. Both end before the peer sees a request.
TEST_F(VoiceEnrollment, BadKeyFailsBeforeSending) {
  EXPECT_EQ(shown(post(true, "   ")), "voice enrollment api key is missing");
  EXPECT_EQ(shown(post(true, "a\nb")), "invalid voice enrollment api key");
  EXPECT_TRUE(peer_.requests().empty());
}

TEST_F(VoiceEnrollment, ConnectFailureNeverLeavesTheResultUnknown) {
  HttpClientOptions options;
  HttpTestSeams seams;
  // Sends every host name to loopback port 1, where a listener is not expected, so the connection
  // is refused at once.
  seams.resolve = [](std::string_view, std::uint16_t) {
    return std::optional<std::pair<std::string, std::uint16_t>>({"127.0.0.1", 1});
  };
  auto closed = *http_client_for_tests(options, seams);
  auto got = run(doubao_enrollment_request(*closed,
                                           std::string(official_international_origin()),
                                           "voice_clone",
                                           std::string(kKey),
                                           "{}",
                                           true));
  // Unlike the dropped answer in the code table, no request went out here, so the result is known
  // even though may_change_state is true.
  EXPECT_EQ(shown(got), "voice enrollment request failed (timeout=false, result_unknown=false)");
}

// A listener whose accept queue is full: the server drops further connection requests, so a
// connect to it hangs until the client gives up.
class FullListener {
 public:
  // Any failed step returns early with port_ still 0, which the test checks before using the
  // listener.
  FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is 0, so bind lets the system choose a free one; getsockname then writes
    // the chosen port back into addr, which the fillers connect to.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd_, 0) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    for (int i = 0; i < kFillers; ++i) {
      // Non-blocking, since a filler that finds the queue full would otherwise hang the
      // constructor itself.
      const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      (void)::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      // Kept open until the destructor, and never accepted, so the queue stays full for the whole
      // test.
      fillers_.push_back(c);
    }
  }
  ~FullListener() {
    for (const int c : fillers_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  // More than a backlog of 0 lets wait; on Linux that is a single connection.
  static constexpr int kFillers = 4;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

TEST_F(VoiceEnrollment, AConnectionThatIsNeverMadeEndsAtTheConnectLimitNotTheDeadline) {
  FullListener full;
  ASSERT_NE(full.port(), 0);
  HttpClientOptions options;
  options.timeout = 30s;
  // Far below the 30 s timeout, so the elapsed time shows which of the two limits ended the
  // request.
  options.connect_timeout = 200ms;
  HttpTestSeams seams;
  seams.resolve = [port = full.port()](std::string_view, std::uint16_t) {
    return std::optional<std::pair<std::string, std::uint16_t>>({"127.0.0.1", port});
  };
  auto client = *http_client_for_tests(options, seams);
  const auto began = std::chrono::steady_clock::now();
  auto got = run(doubao_enrollment_request(*client,
                                           std::string(official_international_origin()),
                                           "voice_clone",
                                           std::string(kKey),
                                           "{}",
                                           true));
  // Reported as a timeout, yet with a known result: without a connection the provider cannot have
  // received anything.
  EXPECT_EQ(shown(got), "voice enrollment request failed (timeout=true, result_unknown=false)");
  // Well inside the request's own 30 s deadline, which would otherwise have ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);
}

}  // namespace
}  // namespace velsor::account
