#pragma once
// The voice library's decisions on typed values: where Tab and Shift+Tab move the keyboard
// among the panel's focus zones and rows, how far the list scrolls to show a row, what choosing
// a saved voice leads to, and which status sentence a result code stands for. QML keeps the
// texts and the elements; it asks here.

#include <QObject>
#include <QVariantMap>

namespace velsor::ui {

// Stateless: every function is pure, so any thread may call it; QML calls it on the UI thread.
class VoiceLibraryRules : public QObject {
  Q_OBJECT
  Q_PROPERTY(int row_height READ row_height CONSTANT)

 public:
  // The panel's focus zones. The list's zone follows the provider (list_zone).
  enum Zone : int {
    CloseZone = 0,
    QueryChoiceZone = 1,
    QueryFieldZone = 2,
    QueryButtonZone = 3,
    PrepareZone = 5,
    CancelZone = 99,
    ConfirmZone = 100,
  };
  Q_ENUM(Zone)

  // Where a Tab moves the keyboard: a header button, a row (`index`), or a zone of the query
  // form or the confirmation card (`index` is the zone).
  enum MoveKind : int { FocusClose = 0, FocusPrepare = 1, FocusRow = 2, RequestZone = 3 };
  Q_ENUM(MoveKind)

  // What choosing a saved voice leads to.
  enum UseAction : int { IgnoreUse = 0, AskConfirmation = 1, SelectVoice = 2 };
  Q_ENUM(UseAction)

  // The sentence of the status line for a result code.
  enum StatusSentence : int {
    NoStatus = 0,
    VoicesSynced = 1,
    VoiceNotCreated = 2,
    VoiceTraining = 3,
    TrainingFailed = 4,
    VoiceIncompatible = 5,
    SelectionSaved = 6,
  };
  Q_ENUM(StatusSentence)

  // Every row is this high; the scroll rule and the list's content height depend on it.
  static constexpr int kRowHeight = 72;

  struct TabState {
    int zone = CloseZone;
    bool shift = false;
    bool doubao = false;
    bool confirmation_open = false;
    bool querying = false;
    bool translating = false;
    bool key_set = false;
    bool query_enabled = false;
    bool prepare_enabled = false;
    int row_count = 0;
    int focused_row = 0;
  };
  struct Move {
    MoveKind kind = FocusClose;
    int index = 0;
    bool operator==(const Move&) const = default;
  };

  explicit VoiceLibraryRules(QObject* parent = nullptr) : QObject(parent) {}

  static int list_zone_for(bool doubao) { return doubao ? 4 : 3; }
  static Move tab_move(const TabState& s);
  // The first stop after the header buttons and the query form, and the last stop before the
  // list, for a Tab that enters or leaves the list.
  static Move after_form(int row_count, bool prepare_enabled);
  static Move before_list(bool doubao, bool query_enabled);
  // The list offset (0 at the top, negative further down) that shows row `row` whole, moving
  // as little as possible.
  static double scrolled_to_row(int row, double offset, double visible_height);
  static UseAction use_action(bool querying, bool translating, bool compatible, bool in_use,
                              bool needs_confirmation);
  static StatusSentence status_sentence(int code);
  // Query asks for a key, no query running and something typed (spaces count).
  static bool query_allowed(bool key_set, bool querying, const QString& text);

  int row_height() const { return kRowHeight; }
  Q_INVOKABLE int list_zone(bool doubao) const { return list_zone_for(doubao); }
  // Returns {"kind": MoveKind, "index": int}.
  Q_INVOKABLE QVariantMap tab(int zone, bool shift, bool doubao, bool confirmation_open,
                              bool querying, bool translating, bool key_set, bool query_enabled,
                              bool prepare_enabled, int row_count, int focused_row) const;
  Q_INVOKABLE QVariantMap first_after_form(int row_count, bool prepare_enabled) const;
  Q_INVOKABLE double offset_for_row(int row, double offset, double visible_height) const {
    return scrolled_to_row(row, offset, visible_height);
  }
  Q_INVOKABLE int use(bool querying, bool translating, bool compatible, bool in_use,
                      bool needs_confirmation) const {
    return use_action(querying, translating, compatible, in_use, needs_confirmation);
  }
  Q_INVOKABLE int status(int code) const { return status_sentence(code); }
  Q_INVOKABLE bool can_query(bool key_set, bool querying, const QString& text) const {
    return query_allowed(key_set, querying, text);
  }
};

}  // namespace velsor::ui
