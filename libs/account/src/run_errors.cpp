#include "velsor/account/run_errors.hpp"

namespace velsor::account {

Result<std::optional<api::OpaqueId>> check_session_media_id(
    const std::optional<std::string>& session_media_id) {
  if (!session_media_id) return std::optional<api::OpaqueId>{};
  auto id = api::parse_opaque_session_media_id(*session_media_id);
  if (!id) return std::unexpected(std::move(id.error()));
  return std::optional<api::OpaqueId>(std::move(*id));
}

}  // namespace velsor::account
