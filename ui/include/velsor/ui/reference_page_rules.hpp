#pragma once
// The reference audio page's decisions on the window's typed state: which of its buttons may act,
// which caption the record button shows, whether a status code has a message and where Tab moves
// the keyboard. QML binds to the answers and keeps the texts; the status row's message is
// also a notice, for the screen reader.

#include <QObject>

#include "velsor/texts/notice.hpp"

namespace velsor::ui {

// Stateless: every function is pure, so any thread may call it; QML calls it on the UI thread.
class ReferencePageRules : public QObject {
  Q_OBJECT

 public:
  // The page's six buttons, numbered as its focus bookkeeping records them.
  enum Control : int { Close = 0, Choose = 1, Record = 2, Preview = 3, Continue = 4, Copy = 5 };
  Q_ENUM(Control)
  enum RecordCaption : int { StartRecording = 0, StopRecording = 1, RecordAgain = 2 };
  Q_ENUM(RecordCaption)

  // The highest status code that has a message; codes above it show an empty status row.
  static constexpr int kLastStatusCode = 14;
  // The recording row's level track, in px.
  static constexpr double kLevelTrackWidth = 120;

  explicit ReferencePageRules(QObject* parent = nullptr) : QObject(parent) {}

  // The status message of `code` as a notice, for a screen reader to hear what the status row
  // says; none for 0 and for codes without a message.
  static texts::Notice status_notice(int code);
  // Nothing may be chosen while a translation, a reference job, a recording or a preview runs.
  static bool choose(bool translating, bool job, bool recording, bool previewing);
  // A running recording can always be stopped; a new one needs a microphone.
  static bool record(bool translating, bool job, bool recording, bool previewing, bool microphone);
  // A running preview can always be stopped; a new one needs a playable sample.
  static bool preview(bool translating, bool job, bool recording, bool playable);
  // Going on to the creation form needs no sample, only a page at rest.
  static bool go_on(bool translating, bool job, bool recording, bool previewing,
                    bool creation_busy);
  static RecordCaption record_caption(bool recording, bool playable);
  // Where Tab (or Shift+Tab) moves the keyboard from `from`, skipping disabled buttons; close
  // and copy are always enabled. An unknown `from` counts as close.
  static Control next(int from, bool backward, bool choose_on, bool record_on, bool preview_on,
                      bool continue_on);
  // The level bar's fill: the level clamped to 0…1, times the track's width.
  static double fill(double level);

  Q_INVOKABLE bool choose_enabled(bool translating, bool job, bool recording,
                                  bool previewing) const {
    return choose(translating, job, recording, previewing);
  }
  Q_INVOKABLE bool record_enabled(bool translating, bool job, bool recording, bool previewing,
                                  bool microphone) const {
    return record(translating, job, recording, previewing, microphone);
  }
  Q_INVOKABLE bool preview_enabled(bool translating, bool job, bool recording,
                                   bool playable) const {
    return preview(translating, job, recording, playable);
  }
  Q_INVOKABLE bool continue_enabled(bool translating, bool job, bool recording, bool previewing,
                                    bool creation_busy) const {
    return go_on(translating, job, recording, previewing, creation_busy);
  }
  Q_INVOKABLE int record_caption_of(bool recording, bool playable) const {
    return record_caption(recording, playable);
  }
  // The status row shows for every code above 0; only 1 to 14 have a message.
  Q_INVOKABLE bool shows_status(int code) const { return code > 0; }
  Q_INVOKABLE bool has_message(int code) const { return code > 0 && code <= kLastStatusCode; }
  Q_INVOKABLE int next_control(int from, bool backward, bool choose_on, bool record_on,
                               bool preview_on, bool continue_on) const {
    return next(from, backward, choose_on, record_on, preview_on, continue_on);
  }
  Q_INVOKABLE double level_fill(double level) const { return fill(level); }
};

}  // namespace velsor::ui
