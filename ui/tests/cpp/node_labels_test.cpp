// The route node label choice: a measured route wins, then the sign-in state, then the probe;
// a fixed node shows its own label whatever was measured.

#include <gtest/gtest.h>

#include "velsor/ui/node_labels.hpp"

using velsor::ui::NodeLabels;

TEST(NodeLabels, LabelForEveryNodeRouteAndProbeState) {
  struct Case {
    int node;
    int route;
    bool signed_in;
    bool probe_ok;
    NodeLabels::Label label;
  };
  for (const Case c : {
           // Automatic: a measured route names the node, signed in or not.
           Case{
               NodeLabels::Automatic, NodeLabels::Shanghai, false, false, NodeLabels::AutoShanghai},
           Case{
               NodeLabels::Automatic, NodeLabels::Singapore, true, true, NodeLabels::AutoSingapore},
           // Automatic without a route: signed out, then waiting for the probe, then no answer.
           Case{NodeLabels::Automatic, NodeLabels::Automatic, false, true, NodeLabels::AutoSignIn},
           Case{NodeLabels::Automatic, NodeLabels::Automatic, false, false, NodeLabels::AutoSignIn},
           Case{
               NodeLabels::Automatic, NodeLabels::Automatic, true, false, NodeLabels::AutoChecking},
           Case{NodeLabels::Automatic,
                NodeLabels::Automatic,
                true,
                true,
                NodeLabels::AutoUnavailable},
           Case{NodeLabels::Automatic, 7, true, true, NodeLabels::AutoUnavailable},
           // A fixed node ignores the route and the probe.
           Case{NodeLabels::Shanghai,
                NodeLabels::Singapore,
                false,
                false,
                NodeLabels::FixedShanghai},
           Case{
               NodeLabels::Singapore, NodeLabels::Shanghai, true, true, NodeLabels::FixedSingapore},
           Case{5, NodeLabels::Automatic, true, true, NodeLabels::FixedSingapore},
       }) {
    SCOPED_TRACE(testing::Message() << "node " << c.node << " route " << c.route << " signed in "
                                    << c.signed_in << " probe " << c.probe_ok);
    EXPECT_EQ(NodeLabels::chosen(c.node, c.route, c.signed_in, c.probe_ok), c.label);
    if (c.node == NodeLabels::Automatic) {
      EXPECT_EQ(NodeLabels::automatic(c.route, c.signed_in, c.probe_ok), c.label);
    }
  }
}
