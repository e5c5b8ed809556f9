#pragma once
// What the sign-in layer and the window's dialogs show, decided on typed values: which line the
// sign-in dialog's message row holds, which label the code request button wears, how long a
// typed API key is and whether it is long enough. QML binds to the answers and keeps the texts.

#include <QObject>
#include <QString>

namespace velsor::ui {

// Stateless: every function is pure, so any thread may call it; QML calls it on the UI thread.
class DialogRules : public QObject {
  Q_OBJECT

 public:
  // What the sign-in dialog's message row shows.
  enum MessageLine : int {
    PhoneTakenLine = 0,      // the number belongs to another account (danger colour)
    HandlerMessageLine = 1,  // the handlers' message
    SmsUnavailableLine = 2,  // no message, SMS sign-in is not offered
    LinkCodeHintLine = 3,    // no message, linking a phone number
    CarrierHintLine = 4,     // no message, signing in
  };
  Q_ENUM(MessageLine)

  // Keys shorter than this, in user-perceived characters, are taken as pasted in part.
  static constexpr int kMinimumKeyLength = 12;
  // The service index whose key dialog also edits the workspace.
  static constexpr int kWorkspaceService = 3;

  explicit DialogRules(QObject* parent = nullptr) : QObject(parent) {}

  // `alert`: the application marks its message as the taken phone number (sign_in_message_alert).
  static MessageLine message_line(const QString& message, bool alert, bool sms_available, int mode);
  // Extended grapheme clusters: a letter with its combining marks or an emoji sequence is one.
  static int grapheme_count(const QString& text);
  // An empty key is not "short": it means no new key. A key of blanks only is.
  static bool key_too_short(const QString& key);
  // A line break, a tab, another control character or an invisible formatting character inside
  // the key (the white space and invisible spaces around it, and a "Bearer " in front, are not
  // saved): a key copied across a wrapped line, with the line after it, or out of a formatted
  // page. No service's key holds one, and the request header that carries the key cannot hold a
  // control character, so a start on it failed before it reached the service, as if the network
  // were down, or the service refused the key as a wrong one.
  static bool key_broken_by_control(const QString& key);
  // Save acts while signed in with a key typed, or for the service whose workspace it saves.
  static bool key_submit_enabled(bool signed_in, const QString& key, int service);

  Q_INVOKABLE int sign_in_message_line(const QString& message, bool alert, bool sms_available,
                                       int mode) const {
    return message_line(message, alert, sms_available, mode);
  }
  Q_INVOKABLE bool can_submit_key(bool signed_in, const QString& key, int service) const {
    return key_submit_enabled(signed_in, key, service);
  }
};

}  // namespace velsor::ui
