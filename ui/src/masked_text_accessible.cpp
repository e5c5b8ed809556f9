#include "velsor/ui/masked_text_accessible.hpp"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>

namespace velsor::ui {
namespace {

// TextInput's echo modes, as its `echoMode` property carries them.
constexpr int kEchoNormal = 0;

// A text input whose echo mode masks what is typed, as a reader sees it. The item stays the
// element with the keyboard; only what is read of it differs from Qt's own interface.
class MaskedTextAccessible : public QAccessibleObject, public QAccessibleTextInterface {
 public:
  explicit MaskedTextAccessible(QQuickItem* item) : QAccessibleObject(item) {}

  QWindow* window() const override { return item() ? item()->window() : nullptr; }
  QAccessibleInterface* parent() const override {
    QQuickItem* self = item();
    if (self == nullptr) return nullptr;
    // The nearest ancestor whose interface lists this field among its children: which
    // ancestors a reader sees is Qt's own decision.
    for (QQuickItem* up = self->parentItem(); up != nullptr; up = up->parentItem()) {
      QAccessibleInterface* candidate = QAccessible::queryAccessibleInterface(up);
      if (candidate != nullptr && candidate->indexOfChild(this) >= 0) return candidate;
    }
    return self->window() ? QAccessible::queryAccessibleInterface(self->window()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* focusChild() const override { return nullptr; }

  QString text(QAccessible::Text kind) const override {
    switch (kind) {
      case QAccessible::Name:
        return attached("name");
      case QAccessible::Description:
        return attached("description");
      case QAccessible::Value:
        return masked();
      default:
        return {};
    }
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    QQuickItem* self = item();
    if (self == nullptr || self->window() == nullptr) return {};
    const QRectF in_scene = self->mapRectToScene(QRectF(0, 0, self->width(), self->height()));
    return QRect(self->window()->mapToGlobal(in_scene.topLeft().toPoint()),
                 in_scene.size().toSize());
  }
  QAccessible::Role role() const override { return QAccessible::EditableText; }
  QAccessible::State state() const override {
    QAccessible::State state;
    QQuickItem* self = item();
    if (self == nullptr) return state;
    const bool read_only = self->property("readOnly").toBool();
    state.focusable = true;
    state.focused = self->hasActiveFocus();
    state.passwordEdit = self->property("echoMode").toInt() != kEchoNormal;
    state.editable = !read_only;
    state.readOnly = read_only;
    state.selectableText = true;
    state.disabled = !self->isEnabled();
    QQuickWindow* shown_in = self->window();
    state.invisible = !self->isVisible() || shown_in == nullptr || !shown_in->isVisible();
    if (shown_in != nullptr && !QRect(shown_in->position(), shown_in->size()).intersects(rect())) {
      state.offscreen = true;
    }
    return state;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleObject::interface_cast(type);
  }

  // ---- the text interface, over the masked text ----
  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    if (index != 0 || item() == nullptr) return;
    const int from = item()->property("selectionStart").toInt();
    const int to = item()->property("selectionEnd").toInt();
    if (from == to) return;
    *start = from;
    *end = to;
  }
  int selectionCount() const override {
    if (item() == nullptr) return 0;
    return item()->property("selectionStart") != item()->property("selectionEnd") ? 1 : 0;
  }
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  void removeSelection(int index) override {
    if (index == 0 && item() != nullptr) QMetaObject::invokeMethod(item(), "deselect");
  }
  void setSelection(int index, int start, int end) override {
    if (index != 0 || item() == nullptr) return;
    QMetaObject::invokeMethod(item(), "select", Q_ARG(int, start), Q_ARG(int, end));
  }
  int cursorPosition() const override {
    return item() ? item()->property("cursorPosition").toInt() : 0;
  }
  void setCursorPosition(int position) override {
    if (item() != nullptr) item()->setProperty("cursorPosition", position);
  }
  QString text(int start, int end) const override { return masked().mid(start, end - start); }
  int characterCount() const override { return static_cast<int>(masked().size()); }
  QRect characterRect(int offset) const override {
    QQuickItem* self = item();
    if (self == nullptr || self->window() == nullptr) return {};
    QRectF at;
    QMetaObject::invokeMethod(
        self, "positionToRectangle", Q_RETURN_ARG(QRectF, at), Q_ARG(int, offset));
    const QRectF in_scene = self->mapRectToScene(at);
    return QRect(self->window()->mapToGlobal(in_scene.topLeft().toPoint()),
                 in_scene.size().toSize());
  }
  int offsetAtPoint(const QPoint& point) const override {
    QQuickItem* self = item();
    if (self == nullptr || self->window() == nullptr) return -1;
    const QPointF local = self->mapFromScene(self->window()->mapFromGlobal(point));
    int offset = -1;
    QMetaObject::invokeMethod(self,
                              "positionAt",
                              Q_RETURN_ARG(int, offset),
                              Q_ARG(qreal, local.x()),
                              Q_ARG(qreal, local.y()));
    return offset;
  }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* start, int* end) const override {
    *start = 0;
    *end = characterCount();
    (void)offset;
    return {};
  }

 private:
  QQuickItem* item() const { return static_cast<QQuickItem*>(object()); }
  // The field as it is drawn: one mask character for each typed one.
  QString masked() const { return item() ? item()->property("displayText").toString() : QString(); }
  // A property of the item's `Accessible` attachment, as the QML file wrote it.
  QString attached(const char* name) const {
    QQuickItem* self = item();
    if (self == nullptr) return {};
    QQmlContext* context = qmlContext(self);
    if (context == nullptr) return {};
    return QQmlProperty(self, QStringLiteral("Accessible.") + QLatin1String(name), context)
        .read()
        .toString();
  }
};

// Every text input gets this interface, masked or not: the interface is made when a reader
// first asks for it, which may come before the field's echo mode is bound, and a field may
// change its mode later. In the normal mode the field draws the typed text itself.
QAccessibleInterface* masked_text_factory(const QString& class_name, QObject* object) {
  if (class_name != QLatin1String("QQuickTextInput")) return nullptr;
  auto* item = qobject_cast<QQuickItem*>(object);
  return item != nullptr ? new MaskedTextAccessible(item) : nullptr;
}

}  // namespace

void install_masked_text_accessibility() {
  QAccessible::installFactory(masked_text_factory);
}

}  // namespace velsor::ui
