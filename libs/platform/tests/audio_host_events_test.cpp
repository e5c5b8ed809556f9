/*
 * Checks the reader and the writer of the audio host's event lines against each other. One table
 * feeds hand-written lines to the reader, both good ones and near misses, and the other sends
 * events through the writer and back. Both compare whole events, so the helpers below set one
 * member and leave the others at their defaults.
 */
#include "velsor/platform/audio_host_events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velsor::platform {
namespace {

HostFormatEvent format_at(std::uint32_t rate) {
  HostFormatEvent event;
  event.sample_rate = rate;
  return event;
}

HostErrorEvent error_saying(std::string message) {
  HostErrorEvent event;
  event.message = std::move(message);
  return event;
}

TEST(HostEventLines, ReadByTheirGrammarOnly) {
  // An empty optional means the line is no event. The rate 4294967296 is 2^32, one more than 32
  // unsigned bits can hold, so it must be refused and not wrap to 0.
  const std::vector<std::pair<std::string, std::optional<HostEvent>>> cases = {
      {R"({"backend":"wasapi-process-loopback","channels":1,"event":"format",)"
       R"("sampleFormat":"s16le","sampleRate":44100})",
       format_at(44100)},
      // The members in any order, around white space; what a newer host adds is skipped.
      {R"( { "sampleRate" : 16000, "event" : "format", "latency": 3 } )", format_at(16000)},
      {R"({"code":"capture_failed","event":"error","message":"gone"})", error_saying("gone")},
      {R"({"event":"error"})", error_saying("")},
      {"silent_no_permission", HostNoPermission{}},
      // Texts of events inside lines of another kind.
      {R"(x silent_no_permission)", std::nullopt},
      {"silent_no_permission ", std::nullopt},
      {R"(note "event":"error" here)", std::nullopt},
      {R"(x "sampleRate":16000)", std::nullopt},
      {R"({"sampleRate":16000})", std::nullopt},
      {R"({"message":"\"event\":\"error\""})", std::nullopt},
      {R"({"event":"format","sampleRate":16000} {"event":"error"})", std::nullopt},
      // Members of the wrong type or out of range, and events this format does not define.
      {R"({"event":"format","sampleRate":4294967296})", std::nullopt},
      {R"({"event":"format","sampleRate":"44100"})", std::nullopt},
      {R"({"event":"format","sampleRate":44100.0})", std::nullopt},
      {R"({"event":"format"})", std::nullopt},
      {R"({"event":"error","message":3})", std::nullopt},
      {R"({"event":"stats","sampleRate":8000})", std::nullopt},
      {R"(["event","error"])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, event] : cases) EXPECT_EQ(read_host_event(line), event) << line;
}

TEST(HostEventLines, ReadBackAsWritten) {
  // The message with a quote, backslashes, a line feed and a control character has to be escaped
  // by the writer, or the line would break in two or read back changed.
  const std::vector<std::pair<std::string, HostEvent>> cases = {
      {host_event_line(HostFormatEvent{}), HostFormatEvent{}},
      {host_event_line(format_at(22050)), format_at(22050)},
      {host_event_line(error_saying("bad \"x\" at C:\\a\nnext\x01")),
       error_saying("bad \"x\" at C:\\a\nnext\x01")},
      {host_event_line(error_saying("")), error_saying("")},
  };
  for (const auto& [line, event] : cases) {
    // One line each, ended by its line feed.
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
    // The reader takes a line without its line feed, so the last character is cut off first.
    EXPECT_EQ(read_host_event(std::string_view(line).substr(0, line.size() - 1)), event) << line;
  }
}

}  // namespace
}  // namespace velsor::platform
