/*
 * Holds the rules that tie a region to its origins and choose between regions. Origins come from
 * build-time macros, and China has two of them: the official one and the one used for service
 * calls. Text from outside is matched against these values before a region or address is accepted,
 * while the selection functions work on latencies measured elsewhere.
 */
#include "velsor/account/regions.hpp"

#include <algorithm>
#include "velsor/account/account_error.hpp"

namespace velsor::account {

std::string_view official_international_origin() {
  return VELSOR_ORIGIN_INTERNATIONAL;
}
std::string_view official_china_origin() {
  return VELSOR_ORIGIN_CHINA;
}
std::string_view china_service_origin() {
  return VELSOR_ORIGIN_CHINA_SERVICE;
}

std::optional<std::string_view> region_service_origin(std::string_view region) {
  if (region == kRegionChina) return china_service_origin();
  if (region == kRegionInternational) return official_international_origin();
  return std::nullopt;
}

std::optional<std::string_view> preference_region(NodePreference preference) {
  switch (preference) {
    case NodePreference::shanghai:
      return kRegionChina;
    case NodePreference::singapore:
      return kRegionInternational;
    case NodePreference::automatic:
      break;
  }
  return std::nullopt;
}

namespace {

// Any region other than China gets the international origin, so callers must pass one of the two
// known regions.
std::string_view official_origin_of(std::string_view region) {
  return region == kRegionChina ? official_china_origin() : official_international_origin();
}

}  // namespace

// Trailing slashes are dropped before the comparison. The origin must be a known one even when a
// preference is set, since the preference replaces the region only after the match. The result
// carries the official origin, so China's service origin comes back as China's official one.
std::optional<RegionOrigin> region_for_origin(std::string_view origin, NodePreference preference) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  std::string_view region;
  if (origin == official_china_origin() || origin == *region_service_origin(kRegionChina)) {
    region = kRegionChina;
  } else if (origin == official_international_origin() ||
             origin == *region_service_origin(kRegionInternational)) {
    region = kRegionInternational;
  } else {
    return std::nullopt;
  }
  if (preference == NodePreference::shanghai) region = kRegionChina;
  if (preference == NodePreference::singapore) region = kRegionInternational;
  return RegionOrigin{std::string(region), std::string(official_origin_of(region))};
}

AccountResult<RegionOrigin> select_translation_node(std::vector<NodeMeasurement> candidates,
                                                    std::optional<std::string_view> preferred,
                                                    NodePreference preference) {
  // A fixed preference ignores latency and does not fall back: if the wanted node is not among the
  // candidates, the call fails although the other one may be there.
  if (preference != NodePreference::automatic) {
    const std::string_view wanted =
        preference == NodePreference::shanghai ? kRegionChina : kRegionInternational;
    auto it = std::find_if(candidates.begin(), candidates.end(), [&](const NodeMeasurement& m) {
      return m.node_id == wanted;
    });
    if (it == candidates.end()) return fail(texts::NoticeKind::node_not_offered);
    return RegionOrigin{it->node_id, it->origin};
  }
  // Must come before front(), which is undefined on an empty vector.
  if (candidates.empty()) return fail(texts::NoticeKind::no_node_measurements);
  sort_node_candidates(candidates, preferred);
  return RegionOrigin{candidates.front().node_id, candidates.front().origin};
}

void sort_node_candidates(std::vector<NodeMeasurement>& candidates,
                          std::optional<std::string_view> preferred) {
  auto is_preferred = [&](const NodeMeasurement& m) {
    return preferred && m.node_id == *preferred;
  };
  // With China preferred, 40 ms each puts China first, but 39 ms against 40 ms puts the faster
  // node first whatever its region. Without a preference, equal latencies keep their incoming
  // order.
  std::stable_sort(candidates.begin(),
                   candidates.end(),
                   [&](const NodeMeasurement& a, const NodeMeasurement& b) {
                     if (a.latency != b.latency) return a.latency < b.latency;
                     // False when both or neither are preferred, as a sort comparison must be for
                     // equal elements.
                     return is_preferred(a) && !is_preferred(b);
                   });
}

AccountResult<url::Url> validate_node_origin(const api::ServiceNode& node) {
  std::string_view expected;
  if (node.node_id == kRegionChina) {
    expected = official_china_origin();
  } else if (node.node_id == kRegionInternational) {
    expected = official_international_origin();
  } else {
    return fail(texts::NoticeKind::node_unknown);
  }
  auto parsed = url::parse(node.origin);
  if (!parsed) return fail(texts::NoticeKind::node_address_invalid);
  std::string serialised = parsed->serialize();
  while (!serialised.empty() && serialised.back() == '/') serialised.pop_back();
  // The lookup has a value here, because ids other than the two known regions have already
  // returned.
  const bool on_list = serialised == expected || serialised == *region_service_origin(node.node_id);
  // Being on the list is not enough: the scheme and port tests apply to the built-in origins too,
  // so a build configured with a plain http origin has its node refused.
  if (!on_list || parsed->scheme != "https" || parsed->effective_port() != 443 ||
      !url::is_bare_origin(*parsed)) {
    return fail(texts::NoticeKind::node_not_allowed);
  }
  return std::move(*parsed);
}

bool regional_reply_matches(std::string_view region, std::string_view origin,
                            const RegionalReply& reply) {
  if (!reply.ok || reply.region != region || reply.origin != origin) return false;
  // The texts must match exactly, with no trimming of slashes, and China's pair is tested against
  // its official origin, not its service origin. The default region may be the other of the two,
  // but not an unknown one.
  const bool official_pair =
      (region == kRegionChina && origin == official_china_origin()) ||
      (region == kRegionInternational && origin == official_international_origin());
  return official_pair &&
         (reply.default_region == kRegionInternational || reply.default_region == kRegionChina);
}

}  // namespace velsor::account
