#include "velsor/ui/app_window_core.hpp"

#include <QPointer>
#include <QQmlEngine>
#include <QQuickImageProvider>

#include "velsor/ui/start_press_guard.hpp"

namespace velsor::ui {

namespace {

constexpr const char* kWindowProperty = "velsor_app_window";

// Serves image://velsor/<property>/<serial>; the serial only makes a new image a new URL.
class WindowImageProvider : public QQuickImageProvider {
 public:
  explicit WindowImageProvider(AppWindowCore* window)
      : QQuickImageProvider(QQuickImageProvider::Image), window_(window) {}

  QImage requestImage(const QString& id, QSize* size, const QSize& requested) override {
    QImage image;
    if (window_) image = window_->image_by_name(id.section(QLatin1Char('/'), 0, 0));
    if (size) *size = image.size();
    if (!image.isNull() && requested.isValid() && !requested.isEmpty())
      image = image.scaled(requested, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
  }

 private:
  QPointer<AppWindowCore> window_;
};

}  // namespace

AppWindowCore::AppWindowCore(QObject* parent)
    : QObject(parent),
      theme_(new Theme(this)),
      platform_(new PlatformGlobal(this)),
      start_press_guard_(new StartPressGuard(this)) {
  connect(start_press_guard_,
          &StartPressGuard::holding_changed,
          this,
          &AppWindowCore::start_press_guarded_changed);
}

bool AppWindowCore::start_press_guarded() const {
  return start_press_guard_->holding();
}

AppWindowCore::~AppWindowCore() = default;

Result<void> AppWindowCore::select_language(const QString& name) {
  if (!name.isEmpty() && name != QLatin1String("en"))
    return fail("no built-in language named \"" + name.toStdString() + "\"");
  set_interface_english(!name.isEmpty());
  return {};
}

void AppWindowCore::attach_to(QQmlEngine& engine) {
  engine.setProperty(kWindowProperty, QVariant::fromValue(static_cast<QObject*>(this)));
  engine.addImageProvider(QStringLiteral("velsor"), new WindowImageProvider(this));
}

AppWindowCore* AppWindowCore::attached_to(const QQmlEngine* engine) {
  if (!engine) return nullptr;
  return qobject_cast<AppWindowCore*>(engine->property(kWindowProperty).value<QObject*>());
}

}  // namespace velsor::ui
