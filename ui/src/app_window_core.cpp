#include "velsor/ui/app_window_core.hpp"

#include <QPainter>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QSvgRenderer>

#include "velsor/ui/press_guard.hpp"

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

// Serves image://icon/<name>: the module's icons/<name>.svg drawn at the size asked for (its own
// size when none is asked for), as Qt's image reader draws an SVG file. An Image that names the
// file itself makes Qt list every image format it has, which loads each format plugin and its
// libraries (TIFF, WebP, MNG...) into the process before the first frame that shows the image.
class VectorIconProvider : public QQuickImageProvider {
 public:
  VectorIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

  QImage requestImage(const QString& id, QSize* size, const QSize& requested) override {
    QSvgRenderer renderer(QStringLiteral(":/qt/qml/Velsor/Ui/icons/%1.svg").arg(id));
    if (!renderer.isValid()) return {};
    const QSize natural = renderer.defaultSize();
    if (size) *size = natural;
    QSize drawn = natural;
    if (requested.width() > 0 && requested.height() > 0) {
      drawn = requested;
    } else if (requested.width() > 0 || requested.height() > 0) {
      drawn = natural.scaled(requested.width() > 0 ? requested.width() : natural.width(),
                             requested.height() > 0 ? requested.height() : natural.height(),
                             Qt::KeepAspectRatio);
    }
    if (drawn.isEmpty()) return {};
    QImage image(drawn, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(drawn)));
    return image;
  }
};

}  // namespace

AppWindowCore::AppWindowCore(QObject* parent)
    : QObject(parent),
      theme_(new Theme(this)),
      platform_(new PlatformGlobal(this)),
      start_press_guard_(new PressGuard(this)),
      single_press_guard_(new PressGuard(this)) {
  connect(start_press_guard_,
          &PressGuard::holding_changed,
          this,
          &AppWindowCore::start_press_guarded_changed);
}

namespace {

PressGuard::Control control_of(const QObject* control) {
  return reinterpret_cast<PressGuard::Control>(control);
}

}  // namespace

bool AppWindowCore::single_press_absorbs(QObject* control) {
  return single_press_guard_->absorbs(control_of(control));
}

void AppWindowCore::single_press_acts(QObject* control) {
  single_press_guard_->arm(control_of(control), control);
}

void AppWindowCore::single_press_opens_layer(QObject* layer) {
  single_press_guard_->arm_for_layer(layer);
}

void AppWindowCore::single_press_closes_layer(QObject* layer) {
  single_press_guard_->arm_for_layer(layer, PressGuard::LayerChange::Goes);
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
  engine.addImageProvider(QStringLiteral("icon"), new VectorIconProvider);
}

AppWindowCore* AppWindowCore::attached_to(const QQmlEngine* engine) {
  if (!engine) return nullptr;
  return qobject_cast<AppWindowCore*>(engine->property(kWindowProperty).value<QObject*>());
}

}  // namespace velsor::ui
