#include "velsor/ui/dialog_rules.hpp"

#include <QTextBoundaryFinder>

#include "velsor/core/text.hpp"

namespace velsor::ui {

DialogRules::MessageLine DialogRules::message_line(const QString& message, bool alert,
                                                   bool sms_available, int mode) {
  if (!message.isEmpty()) return alert ? PhoneTakenLine : HandlerMessageLine;
  if (!sms_available) return SmsUnavailableLine;
  return mode == 2 ? LinkCodeHintLine : CarrierHintLine;
}

int DialogRules::grapheme_count(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}

bool DialogRules::key_too_short(const QString& key) {
  // Counted as the key is saved, without what is dropped around it (white space, invisible
  // spaces, a "Bearer " in front): blanks copied along with a part of a key must not make it
  // pass. A key broken inside is told as such instead.
  if (key.isEmpty()) return false;
  const std::string typed = key.toStdString();
  const auto kept = text::kept_key(typed);
  if (!kept) return false;
  return grapheme_count(QString::fromUtf8(kept->data(), static_cast<qsizetype>(kept->size()))) <
         kMinimumKeyLength;
}

bool DialogRules::key_broken_by_control(const QString& key) {
  // The rule a key from the environment meets too.
  return !text::kept_key(key.toStdString()).has_value();
}

bool DialogRules::key_submit_enabled(bool signed_in, const QString& key, int service) {
  return signed_in && (!key.isEmpty() || service == kWorkspaceService);
}

}  // namespace velsor::ui
