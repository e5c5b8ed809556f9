/*
 * Makes the C++ types known to QML under one module name, ties an engine to its window and names
 * the resources the interface starts from. Singletons come in two sorts: those that belong to the
 * window, which are found through the engine and stay owned by C++, and those made new for each
 * engine, which the engine owns. Registration happens once per process, while the singleton
 * callbacks run later, when an engine first needs the object. An engine therefore has to go
 * through prepare_engine before it loads QML that uses the window's singletons.
 */
#include "velsor/ui/qml_types.hpp"

#include <QQmlEngine>
#include <mutex>

#include "velsor/ui/account_tab_rules.hpp"
#include "velsor/ui/announcer.hpp"
#include "velsor/ui/app_window.hpp"
#include "velsor/ui/cable_guide_rules.hpp"
#include "velsor/ui/clip_watch.hpp"
#include "velsor/ui/dialog_rules.hpp"
#include "velsor/ui/focus_keeper.hpp"
#include "velsor/ui/focus_visibility.hpp"
#include "velsor/ui/live_panel_rules.hpp"
#include "velsor/ui/masked_text_accessible.hpp"
#include "velsor/ui/node_labels.hpp"
#include "velsor/ui/onboarding_rules.hpp"
#include "velsor/ui/page_rules.hpp"
#include "velsor/ui/picker_rules.hpp"
#include "velsor/ui/reference_page_rules.hpp"
#include "velsor/ui/settings_page_rules.hpp"
#include "velsor/ui/settings_rules.hpp"
#include "velsor/ui/setup_example_rules.hpp"
#include "velsor/ui/showcase_rules.hpp"
#include "velsor/ui/voice_form_rules.hpp"
#include "velsor/ui/voice_library_rules.hpp"
#include "velsor/ui/voice_rules.hpp"
#include "velsor/ui/window_clock.hpp"
#include "velsor/ui/window_key_filter.hpp"

namespace velsor::ui {

namespace {

// Singletons stand for objects the window owns: QML must never take them over.
template <typename T>
T* keep_cpp_owned(T* object) {
  // Without this mark the engine owns what a singleton callback returns and deletes it when it is
  // destroyed itself, which would delete the window or a part of it. Null passes through for an
  // engine without a window.
  if (object) QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
  return object;
}

// The cast gives null when nothing is attached to the engine or when the attached core is not an
// AppWindow, so callers check the result before using it.
AppWindow* window_of(QQmlEngine* engine) {
  return qobject_cast<AppWindow*>(AppWindowCore::attached_to(engine));
}

}  // namespace

void register_qml_types() {
  // QML registrations hold for the whole process, not for one engine, so a second engine needs
  // none of its own. A thread that arrives during the first call waits until the registrations are
  // complete.
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr const char* uri = "Velsor.Native";
    install_masked_text_accessibility();
    register_window_enums(uri);
    // QML can name this type and use instances handed to it, but creating one there fails with the
    // text given last.
    qmlRegisterUncreatableType<ListModel>(uri, 1, 0, "ListModel", QStringLiteral("window list"));
    // These three are ordinary types: QML creates its own instances, as many as it declares.
    qmlRegisterType<WindowKeyFilter>(uri, 1, 0, "WindowKeyFilter");
    qmlRegisterType<ClipWatch>(uri, 1, 0, "ClipWatch");
    qmlRegisterType<FocusKeeper>(uri, 1, 0, "FocusKeeper");
    qmlRegisterUncreatableType<WindowKeyEvent>(
        uri, 1, 0, "WindowKeyEvent", QStringLiteral("offered by WindowKeyFilter"));
    // The callback runs once for each engine, at first use, so every window's engine finds its own
    // AppWindow under the same name.
    qmlRegisterSingletonType<AppWindow>(uri, 1, 0, "App", [](QQmlEngine* engine, QJSEngine*) {
      return keep_cpp_owned(window_of(engine));
    });
    qmlRegisterSingletonType<Theme>(uri, 1, 0, "Theme", [](QQmlEngine* engine, QJSEngine*) {
      // The theme is reached through the window, so the engine must be attached before QML first
      // touches Theme; otherwise the singleton is null.
      auto* window = window_of(engine);
      return keep_cpp_owned(window ? window->global_theme() : nullptr);
    });
    // Here and in the similar registrations below, the new object has no parent and is
    // deliberately not marked as C++ owned: the engine deletes it at its own end. Passing it
    // through keep_cpp_owned would leak it.
    qmlRegisterSingletonType<PlatformTextsGlobal>(
        uri, 1, 0, "PlatformTexts", [](QQmlEngine*, QJSEngine*) -> QObject* {
          return new PlatformTextsGlobal;
        });
    qmlRegisterSingletonType<NodeLabels>(
        uri, 1, 0, "NodeLabels", [](QQmlEngine*, QJSEngine*) -> QObject* {
          return new NodeLabels;
        });
    qmlRegisterSingletonType<OnboardingRules>(
        uri, 1, 0, "OnboardingRules", [](QQmlEngine*, QJSEngine*) -> QObject* {
          return new OnboardingRules;
        });
    qmlRegisterSingletonType<PageRules>(
        uri, 1, 0, "PageRules", [](QQmlEngine*, QJSEngine*) -> QObject* { return new PageRules; });
    qmlRegisterSingletonType<PickerRules>(
        uri, 1, 0, "PickerRules", [](QQmlEngine*, QJSEngine*) -> QObject* {
          return new PickerRules;
        });
    qmlRegisterSingletonType<VoiceRules>(
        uri, 1, 0, "VoiceRules", [](QQmlEngine*, QJSEngine*) -> QObject* {
          return new VoiceRules;
        });
    qmlRegisterSingletonType<ShowcaseRules>(
        uri, 1, 0, "ShowcaseRules", [](QQmlEngine*, QJSEngine*) -> QObject* {
          return new ShowcaseRules;
        });
    qmlRegisterSingletonType<CableGuideRules>(
        uri, 1, 0, "CableGuideRules", [](QQmlEngine*, QJSEngine*) -> QObject* {
          return new CableGuideRules;
        });
    qmlRegisterSingletonType<SettingsPageRules>(
        uri, 1, 0, "SettingsPageRules", [](QQmlEngine*, QJSEngine*) -> QObject* {
          return new SettingsPageRules;
        });
    qmlRegisterSingletonType<DialogRules>(
        uri, 1, 0, "DialogRules", [](QQmlEngine*, QJSEngine*) -> QObject* {
          return new DialogRules;
        });
    qmlRegisterSingletonType<AccountTabRules>(
        uri, 1, 0, "AccountTabRules", [](QQmlEngine*, QJSEngine*) -> QObject* {
          return new AccountTabRules;
        });
    qmlRegisterSingletonType<VoiceFormRules>(
        uri, 1, 0, "VoiceFormRules", [](QQmlEngine*, QJSEngine*) -> QObject* {
          return new VoiceFormRules;
        });
    qmlRegisterSingletonType<VoiceLibraryRules>(
        uri, 1, 0, "VoiceLibraryRules", [](QQmlEngine*, QJSEngine*) -> QObject* {
          return new VoiceLibraryRules;
        });
    qmlRegisterSingletonType<SettingsRules>(
        uri, 1, 0, "SettingsRules", [](QQmlEngine*, QJSEngine*) -> QObject* {
          return new SettingsRules;
        });
    qmlRegisterSingletonType<LivePanelRules>(
        uri, 1, 0, "LivePanelRules", [](QQmlEngine*, QJSEngine*) -> QObject* {
          return new LivePanelRules;
        });
    // Found through the window in the same way as Theme, with the same need for an attached
    // engine.
    qmlRegisterSingletonType<PlatformGlobal>(
        uri, 1, 0, "PlatformGlobal", [](QQmlEngine* engine, QJSEngine*) {
          auto* window = window_of(engine);
          return keep_cpp_owned(window ? window->platform() : nullptr);
        });
    qmlRegisterSingletonType<ReferencePageRules>(
        uri, 1, 0, "ReferencePageRules", [](QQmlEngine*, QJSEngine*) -> QObject* {
          return new ReferencePageRules;
        });
    // One per window, owned by it: what the screen reader's notification says.
    qmlRegisterSingletonType<Announcer>(
        uri, 1, 0, "Announcer", [](QQmlEngine* engine, QJSEngine*) -> QObject* {
          // The window is the parent and deletes the announcer, so the engine must not delete it
          // as well. Without a window none is made, as nothing would own it.
          auto* window = window_of(engine);
          return window ? keep_cpp_owned(new Announcer(window)) : nullptr;
        });
    qmlRegisterSingletonType<FocusVisibility>(
        uri, 1, 0, "FocusVisibility", [](QQmlEngine*, QJSEngine*) -> QObject* {
          return new FocusVisibility;
        });
    qmlRegisterSingletonType<SetupExampleRules>(
        uri, 1, 0, "SetupExampleRules", [](QQmlEngine*, QJSEngine*) -> QObject* {
          return new SetupExampleRules;
        });
    // What every guard against a second press, and the carets' steps, measure time by.
    qmlRegisterSingletonType<WindowClock>(
        uri, 1, 0, "WindowClock", [](QQmlEngine*, QJSEngine*) -> QObject* {
          return new WindowClock;
        });
  });
}

// Call this before loading any QML into the engine. The import path lets the engine find modules
// in the program's resources, and the attachment is what the window's singletons look up at first
// use.
void prepare_engine(QQmlEngine& engine, AppWindow& window) {
  register_qml_types();
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  window.attach_to(engine);
}

// QML is loaded by URL, hence the qrc scheme; the file is compiled into the program and needs
// nothing on disk.
QUrl root_component_url() {
  return QUrl(QStringLiteral("qrc:/qt/qml/Velsor/Ui/AppWindowRoot.qml"));
}

QUrl first_page_url() {
  return QUrl(QStringLiteral("qrc:/qt/qml/Velsor/Ui/SignInScreen.qml"));
}

// QIcon takes a file path, not a URL, so the resource is written with a leading colon instead of
// the qrc scheme. Drawing it relies on Qt's SVG support being present.
QIcon application_icon() {
  return QIcon(QStringLiteral(":/qt/qml/Velsor/Ui/icons/app_icon.svg"));
}

}  // namespace velsor::ui
