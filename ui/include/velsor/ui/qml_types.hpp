#pragma once
// Puts the window's C++ side at QML's disposal. The C++ types form the module "Velsor.Native":
// the singletons App (the AppWindow attached to the engine), Theme, PlatformGlobal and
// PlatformTexts (the window literals' lookup), and the ListModel type. The QML module "Velsor.Ui"
// (the window root, its state, the layer conditions and Lang) is compiled into the library.

#include <QIcon>
#include <QUrl>

class QQmlEngine;

namespace velsor::ui {

class AppWindow;

// Once per process, before any QML is loaded.
void register_qml_types();

// Registers the types, makes the compiled-in QML modules importable and attaches `window`
// to `engine`. The window must outlive the engine's use of it.
void prepare_engine(QQmlEngine& engine, AppWindow& window);

// The window root component and the application icon.
QUrl root_component_url();
QIcon application_icon();
// The page the window's first frame shows: the sign-in page, which stands while start-up
// restores the session, whatever else the window shows later.
QUrl first_page_url();

}  // namespace velsor::ui
