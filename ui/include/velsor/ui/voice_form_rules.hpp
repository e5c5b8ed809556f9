#pragma once
// What the voice creation form shows and where its keyboard goes, decided on typed values: the
// text of a creation message code, which field repeats it as its error line, whether the create
// action may run, which line the training state shows, the Tab order and the scroll offset that
// brings a focused row into view. QML binds to the answers and lays them out.

#include <QObject>
#include <QString>

#include "velsor/texts/notice.hpp"

namespace velsor::ui {

// Stateless: every function is pure, so any thread may call it; QML calls it on the UI thread.
class VoiceFormRules : public QObject {
  Q_OBJECT

 public:
  // The form's focusable elements in Tab order; 0 is the header's close button.
  enum Field : int {
    CloseField = 0,
    DisplayNameField = 1,
    IdentifierField = 2,
    LanguageField = 3,
    ReferenceTextField = 4,
    PreviewTextField = 5,
    SlotModeField = 6,
    RetrainField = 7,
    CreateField = 8,
    QueryField = 9,
    LibraryField = 10,
  };
  Q_ENUM(Field)

  // The training-state line of the status rows.
  enum TrainingLine : int {
    NoTrainingLine = 0,  // state 0 or below: no line
    VoiceReadyLine = 1,
    VoiceTrainingLine = 2,
    TrainingFailedLine = 3,
    SlotEmptyLine = 4,  // any other state above 0
  };
  Q_ENUM(TrainingLine)

  // Creation message codes the form knows; 4 and 9 also change the create button.
  static constexpr int kRetrySavingCode = 4;
  static constexpr int kResultUnknownCode = 9;
  static constexpr int kLastMessageCode = 19;
  // Training state 3 (training) blocks a new creation.
  static constexpr int kTrainingState = 3;

  explicit VoiceFormRules(QObject* parent = nullptr) : QObject(parent) {}

  // The message of a code in each language; empty for 0 and every unknown code.
  static QString message_zh(int code);
  static QString message_en(int code);
  // The message of a code as a notice; empty for 0 and every unknown code.
  static texts::Notice message_notice(int code);
  // The words of a training line; empty for NoTrainingLine.
  static texts::Notice training_notice(int line);
  // The field whose error line repeats the message (13, 14/15, 16, 17); 0 for the others.
  static Field error_field(int code);
  static bool create_allowed(bool reference_playable, int code, bool busy, bool translating,
                             int training_state, bool doubao);
  static TrainingLine training_line(int training_state);
  // Whether field n can take the keyboard now; 0 and unknown numbers never can.
  static bool field_available(int field, bool doubao, bool create_enabled, bool busy,
                              bool translating);
  // The field Tab (or Shift+Tab) asks for from field `current`; 0 means the close button. An
  // unavailable answer also falls back to the close button.
  static int tab_field(int current, bool backwards, bool doubao, bool create_enabled, bool busy,
                       bool translating);
  // The body's new offset (0 at the top, negative when scrolled down) that shows a row whose
  // top is `top` and whose height is `height` in a viewport `visible` high.
  static double offset_showing(double top, double height, double offset, double visible);

  Q_INVOKABLE QString message_text_zh(int code) const { return message_zh(code); }
  Q_INVOKABLE QString message_text_en(int code) const { return message_en(code); }
  Q_INVOKABLE int message_field(int code) const { return error_field(code); }
  Q_INVOKABLE bool create_enabled(bool reference_playable, int code, bool busy, bool translating,
                                  int training_state, bool doubao) const {
    return create_allowed(reference_playable, code, busy, translating, training_state, doubao);
  }
  Q_INVOKABLE bool retry_saving(int code) const { return code == kRetrySavingCode; }
  Q_INVOKABLE int training_line_of(int training_state) const {
    return training_line(training_state);
  }
  Q_INVOKABLE QString training_text(int line, bool english) const {
    return QString::fromStdString(texts::render(training_notice(line), english));
  }
  Q_INVOKABLE bool can_focus(int field, bool doubao, bool create_enabled, bool busy,
                             bool translating) const {
    return field_available(field, doubao, create_enabled, busy, translating);
  }
  Q_INVOKABLE int next_field(int current, bool backwards, bool doubao, bool create_enabled,
                             bool busy, bool translating) const {
    return tab_field(current, backwards, doubao, create_enabled, busy, translating);
  }
  Q_INVOKABLE double scroll_offset(double top, double height, double offset, double visible) const {
    return offset_showing(top, height, offset, visible);
  }
};

}  // namespace velsor::ui
