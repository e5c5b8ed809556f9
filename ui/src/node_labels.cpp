#include "velsor/ui/node_labels.hpp"

namespace velsor::ui {

// The order sets the priority: a known route wins even when signed out, and a missing sign-in
// hides a failed probe.
NodeLabels::Label NodeLabels::automatic(int route, bool signed_in, bool probe_ok) {
  if (route == Shanghai) return AutoShanghai;
  if (route == Singapore) return AutoSingapore;
  if (!signed_in) return AutoSignIn;
  if (!probe_ok) return AutoChecking;
  return AutoUnavailable;
}

NodeLabels::Label NodeLabels::chosen(int node, int route, bool signed_in, bool probe_ok) {
  if (node == Automatic) return automatic(route, signed_in, probe_ok);
  // Any node other than Automatic and Shanghai ends up as FixedSingapore.
  return node == Shanghai ? FixedShanghai : FixedSingapore;
}

}  // namespace velsor::ui
