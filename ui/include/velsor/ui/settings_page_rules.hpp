#pragma once
// What the audio devices page and the general page of the settings show and allow, decided on
// the window's typed state: which conditional blocks of the audio devices page exist, which
// note the voice section shows, whether the cable and detection buttons work, and whether a
// two-option choice changes anything. QML binds to the answers and keeps the texts.

#include <QObject>
#include <QString>

namespace velsor::ui {

// Stateless: every function is pure, so any thread may call it; QML calls it on the UI thread.
class SettingsPageRules : public QObject {
  Q_OBJECT

 public:
  // The audio devices page's conditional blocks, in page order.
  enum Block : int {
    SpeakerVolume = 0,
    SourcePicker,
    FixedMeetingRoute,
    CableMicCard,
    CableMicDetail,
    OwnMicCard,
    OwnBusCard,
    InstallVirtualDevices,
    DonationwareNote,
    HiFiCableCard,
    DoubaoManagerButton,
    VoiceNoticeLine,
  };
  Q_ENUM(Block)

  // What the voice section's notice says.
  enum NoticeKind : int { NoNotice = 0, StopTranslationFirst, SaveFailed, VoiceUnavailable };
  Q_ENUM(NoticeKind)

  // The page's inputs a block's presence depends on.
  struct PageState {
    bool window_ready = false;
    bool initial_loading = false;
    bool devices_missing = false;
    bool cable_mic_missing = false;
    bool has_mic_detail = false;
    bool voice_options_busy = false;
    bool translating = false;
    bool has_voice_notice = false;
    // The audio server cannot be reached, or came back a moment ago with its devices still on
    // their way back: devices it does not list are not known to be missing.
    bool audio_server_away = false;
  };

  explicit SettingsPageRules(QObject* parent = nullptr) : QObject(parent) {}

  // Whether `block` exists; an unknown block never does.
  static bool shows(int block, const PageState& state);
  // What the voice section says for the stored notice's kind (`VoiceNotice` of the window): a
  // running translation wins over any stored notice; a save failure says so; the hint of a
  // translation that has stopped says nothing; any other stored notice means the saved voice
  // is unusable.
  static NoticeKind voice_notice(bool translating, int stored_kind);
  // The cable test and the source switch work while no meeting, venue or preparation runs.
  static bool cable_actions_enabled(bool translating, bool venue_running, bool preparing);
  // "Detect again" works while no refresh and no preparation runs.
  static bool detection_enabled(bool refreshing, bool preparing);
  // Whether the voice in force is cloned from each input in real time: Doubao's own flag on
  // Doubao, the other services' real-time mode otherwise.
  static bool voice_clone_chosen(int service, bool doubao_clone, bool other_clone);
  // A two-option choice changes the setting only when it differs from the current value.
  static bool choice_changes(bool chosen_second, bool second_now) {
    return chosen_second != second_now;
  }

  Q_INVOKABLE bool block_shown(int block, bool window_ready, bool initial_loading,
                               bool devices_missing, bool cable_mic_missing, bool has_mic_detail,
                               bool voice_options_busy, bool translating, bool has_voice_notice,
                               bool audio_server_away) const {
    return shows(block,
                 PageState{window_ready,
                           initial_loading,
                           devices_missing,
                           cable_mic_missing,
                           has_mic_detail,
                           voice_options_busy,
                           translating,
                           has_voice_notice,
                           audio_server_away});
  }
  Q_INVOKABLE int voice_notice_of(bool translating, int stored_kind) const {
    return voice_notice(translating, stored_kind);
  }
  Q_INVOKABLE bool cable_actions_work(bool translating, bool venue_running, bool preparing) const {
    return cable_actions_enabled(translating, venue_running, preparing);
  }
  Q_INVOKABLE bool detection_works(bool refreshing, bool preparing) const {
    return detection_enabled(refreshing, preparing);
  }
  Q_INVOKABLE bool clone_chosen(int service, bool doubao_clone, bool other_clone) const {
    return voice_clone_chosen(service, doubao_clone, other_clone);
  }
  Q_INVOKABLE bool changes(bool chosen_second, bool second_now) const {
    return choice_changes(chosen_second, second_now);
  }
};

}  // namespace velsor::ui
