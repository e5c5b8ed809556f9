// libFuzzer target: what the client reads of a managed node's WebSocket upgrade reply, on
// arbitrary input: its headers (the node facts), a refusal's status and body (the rejection
// text) and a close frame's reason. The input is split at its first two NUL bytes into the
// header block ("name: value" lines), the body and the close reason; its first two bytes are the
// status.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velsor/providers/managed_replies.hpp"

namespace {

std::string_view take_until_nul(std::string_view& rest) {
  const std::size_t nul = rest.find('\0');
  const std::string_view part = rest.substr(0, nul);
  rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  return part;
}

velsor::providers::HeaderList headers_of(std::string_view block) {
  velsor::providers::HeaderList headers;
  while (!block.empty()) {
    const std::size_t end = std::min(block.find('\n'), block.size());
    const std::string_view line = block.substr(0, end);
    block = end == block.size() ? std::string_view() : block.substr(end + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
  }
  return headers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto status = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const velsor::providers::HeaderList headers = headers_of(take_until_nul(rest));
  const std::string_view body = take_until_nul(rest);
  const std::string_view reason = rest;

  const velsor::providers::NodeFacts facts = velsor::providers::read_node_facts(headers);
  if (facts.billing_group_id &&
      facts.billing_group_id->size() != velsor::providers::kBillingGroupIdBytes) {
    std::abort();
  }
  int observed = 0;
  velsor::providers::report_usage_session(true, headers, [&observed] { ++observed; });
  if (observed > 1) std::abort();
  for (const bool managed : {true, false}) {
    const velsor::providers::UpgradeFailure failure{status, std::string(body), "client text"};
    if (velsor::providers::rejection_message_for_code(
            managed, failure, velsor::provider_wire::ProviderKind::DoubaoAst)
            .text()
            .empty())
      std::abort();
  }
  const velsor::providers::CloseFrame frame{status, std::string(reason)};
  if (velsor::providers::close_frame_message(frame).empty()) std::abort();
  return 0;
}
