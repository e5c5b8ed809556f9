// The fuzz targets start from seeds that must be accepted messages, one of each kind, or the
// search starts from refusals only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "velsor/api/control_frames.hpp"
#include "velsor/api/meeting_messages.hpp"

namespace velsor::api {
namespace {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

template <class Message, class Decode>
void expect_every_kind(const char* folder, Decode decode) {
  std::set<std::size_t> kinds;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(VELSOR_API_FUZZ_SEEDS) / folder)) {
    SCOPED_TRACE(entry.path().string());
    auto message = decode(slurp(entry.path()));
    ASSERT_TRUE(message) << message.error().message;
    kinds.insert(message->index());
  }
  EXPECT_EQ(kinds.size(), std::variant_size_v<Message>);
}

TEST(FuzzSeeds, EverySeedIsAnAcceptedMessageAndEveryKindHasOne) {
  expect_every_kind<ServerFrame>("server_frame", decode_server_frame);
  expect_every_kind<Server>("server_message", decode_server_message);
}

}  // namespace
}  // namespace velsor::api
