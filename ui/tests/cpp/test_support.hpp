#pragma once
// Helpers shared by the window tests: the registry as data, and small Qt conveniences.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QVariant>
#include <ostream>
#include <string>

inline QJsonObject load_json(const char* path) {
  QFile file(QString::fromUtf8(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

inline QJsonObject registry() {
  return load_json(VELSOR_UI_REGISTRY);
}
inline QJsonObject palette() {
  return load_json(VELSOR_UI_PALETTE);
}

// Prints QString and QVariant values readably in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QVariant& value, std::ostream* out) {
  *out << value.typeName() << '(' << value.toString().toStdString() << ')';
}
QT_END_NAMESPACE
