#pragma once
// The provider voice rules of the window: which services offer a voice choice, which voice
// list a voice picker shows, and which list holds the voice a page uses. Decisions are made
// on the window's typed indices (ServiceKind, the picker's opener), never on display texts;
// QML keeps only the texts and the list lookups.

#include <QObject>

namespace velsor::ui {

// Stateless: every function is pure, so any thread may call it; QML calls it on the UI thread.
class VoiceRules : public QObject {
  Q_OBJECT

 public:
  // Which row opened the voice picker: the provider settings' row that follows the meeting
  // service, the Qwen row, the Doubao row, the meeting page's voice row, the venue's choice.
  enum PickerOpener : int {
    SettingsMeetingRow = 0,
    SettingsQwenRow = 1,
    SettingsDoubaoRow = 2,
    MeetingPageRow = 3,
    VenueRow = 4
  };
  Q_ENUM(PickerOpener)

  // The list a voice picker shows, or where the voice a page uses comes from.
  enum VoiceList : int { ServiceDefault = 0, DoubaoOptions = 1, QwenModes = 2, VenueTargets = 3 };
  Q_ENUM(VoiceList)

  explicit VoiceRules(QObject* parent = nullptr) : QObject(parent) {}

  // Doubao and Qwen offer a voice choice; the other services speak in their own voice.
  static bool offers_voices(int service);
  // The list the picker opened from `opener` shows. Rows that follow the meeting service show
  // Doubao's options while it is Doubao and Qwen's modes otherwise.
  static VoiceList picker_list(int opener, int meeting_service);
  // The list that holds the voice in use on the page shown; ServiceDefault for a service
  // without a voice choice.
  static VoiceList page_voice(bool venue_page, int meeting_service);

  Q_INVOKABLE bool has_voices(int service) const { return offers_voices(service); }
  Q_INVOKABLE int list_for_picker(int opener, int meeting_service) const {
    return picker_list(opener, meeting_service);
  }
  Q_INVOKABLE int list_for_page(bool venue_page, int meeting_service) const {
    return page_voice(venue_page, meeting_service);
  }
};

}  // namespace velsor::ui
