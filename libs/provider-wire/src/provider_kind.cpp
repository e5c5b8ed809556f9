/*
 * Turns a provider into its settings text and back through the one shared key table, so what write
 * stores, read recognises; a node that is not a string gives an error.
 */
#include "velsor/provider-wire/provider_kind.hpp"

#include "velsor/core/toml.hpp"

namespace velsor::toml {

using provider_wire::ProviderKind;

std::expected<ProviderKind, std::string> TomlCodec<ProviderKind>::read(const Node& node) {
  if (node.kind != Node::Kind::string) return detail::invalid_type(node, "a string");
  return provider_wire::provider_of_key(node.text).value_or(ProviderKind::DoubaoAst);
}

Node TomlCodec<ProviderKind>::write(const ProviderKind& kind) {
  return detail::scalar_string(std::string(provider_wire::provider_key(kind)));
}

}  // namespace velsor::toml
