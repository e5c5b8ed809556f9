#pragma once
// The route node label of the live panel: which label the chosen node, the measured route,
// the sign-in state and the route probe call for. C++ chooses on these typed values; QML maps
// each choice to its text.

#include <QObject>

namespace velsor::ui {

// Stateless: every function is pure, so any thread may call it; QML calls it on the UI thread.
class NodeLabels : public QObject {
  Q_OBJECT

 public:
  // The node picker's rows (node_index), and the routes the probe reports (route_index).
  enum Node : int { Automatic = 0, Shanghai = 1, Singapore = 2 };
  Q_ENUM(Node)

  enum Label : int {
    AutoShanghai,     // automatic, the probe chose Shanghai
    AutoSingapore,    // automatic, the probe chose Singapore
    AutoSignIn,       // automatic, nothing measured while signed out
    AutoChecking,     // automatic, the probe has not answered yet
    AutoUnavailable,  // automatic, the probe answered without a route
    FixedShanghai,
    FixedSingapore
  };
  Q_ENUM(Label)

  explicit NodeLabels(QObject* parent = nullptr) : QObject(parent) {}

  // The label of the automatic row; a measured route wins over the sign-in and probe states.
  static Label automatic(int route, bool signed_in, bool probe_ok);
  // The label of the chosen node: the automatic row's label for Automatic, the fixed node's
  // label for Shanghai, Singapore's for any other index.
  static Label chosen(int node, int route, bool signed_in, bool probe_ok);

  Q_INVOKABLE int automatic_label(int route, bool signed_in, bool probe_ok) const {
    return automatic(route, signed_in, probe_ok);
  }
  Q_INVOKABLE int chosen_label(int node, int route, bool signed_in, bool probe_ok) const {
    return chosen(node, route, signed_in, probe_ok);
  }
};

}  // namespace velsor::ui
