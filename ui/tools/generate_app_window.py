#!/usr/bin/env python3
"""Generates the C++ of the window interface (AppWindow) and of the Theme global from the
interface registry (interface/app_window.json) and the palette (interface/theme.json).

usage: generate_app_window.py REGISTRY THEME OUT_DIR
Writes OUT_DIR/velsor/ui/app_window.hpp, OUT_DIR/app_window.cpp,
OUT_DIR/velsor/ui/theme.hpp and OUT_DIR/theme.cpp, each only when its text changed.
"""
import json
import os
import sys

CPP_TYPES = {"string": "QString", "bool": "bool", "int": "int", "float": "float",
             "image": "QImage"}
ARG_TYPES = {"string": "QString", "bool": "bool", "int": "int"}
# The window's one interface language state: true while the interface is English. Selecting a
# built-in language writes it, and the translated defaults follow it.
LANGUAGE_PROPERTY = "english_ui"


def lit(text):
    """A C++ QString literal for a UTF-8 text."""
    out = text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
    return f'QStringLiteral("{out}")'


def value_expr(value):
    """C++ expression for a constant or a translated text (`english`: the interface language)."""
    if isinstance(value, dict) and "text" in value:
        zh, en = value["text"]
        return f"(english ? {lit(en)} : {lit(zh)})"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return lit(value)
    if isinstance(value, (int, float)):
        return repr(value)
    raise ValueError(f"unsupported value {value!r}")


def is_expression(default):
    if isinstance(default, dict):
        if "text" in default or "follows" in default:
            return True
        if "rows" in default:
            return any(isinstance(r, dict) for r in default["rows"])
    return False


def check(registry):
    names = set()
    for p in registry["properties"] + registry["window_state"]:
        if p["name"] in names:
            raise SystemExit(f"duplicate property {p['name']}")
        names.add(p["name"])
        if p["type"] not in CPP_TYPES and p["type"] != "model":
            raise SystemExit(f"unknown type {p['type']} of {p['name']}")
        if p.get("notice") and p["type"] != "string":
            raise SystemExit(f"notice property {p['name']} is no string")
        if p.get("passing") and not p.get("notice"):
            raise SystemExit(f"passing property {p['name']} is no notice")
    callbacks = set()
    for c in registry["callbacks"]:
        if c["name"] in callbacks:
            raise SystemExit(f"duplicate callback {c['name']}")
        callbacks.add(c["name"])
        for a in c["args"]:
            if a["type"] not in ARG_TYPES:
                raise SystemExit(f"unknown argument type in {c['name']}")
    for f in registry["functions"]:
        if f.get("returns", "int") not in ("int", "bool"):
            raise SystemExit(f"function {f['name']} returns {f['returns']}: only int and bool are known")
    for kind in ("properties", "negated_properties"):
        for other, target in registry["aliases"][kind].items():
            if target not in names:
                raise SystemExit(f"alias {other} names unknown property {target}")
            if other in names:
                raise SystemExit(f"alias {other} is itself a property")
    types = {p["name"]: p["type"] for p in registry["properties"] + registry["window_state"]}
    if types.get(LANGUAGE_PROPERTY) != "bool":
        raise SystemExit(f"the window needs the bool property {LANGUAGE_PROPERTY}")
    for e in registry.get("enums", []):
        for n in e["properties"]:
            if types.get(n) != "int":
                raise SystemExit(f"enum {e['name']} names {n}, which is no int property")
        if not e["properties"] and not e.get("about"):
            raise SystemExit(f"enum {e['name']} names no property and says nothing of its use")
        if len({v for _, v in e["values"]}) != len(e["values"]):
            raise SystemExit(f"enum {e['name']} repeats a value")
    for other, target in registry["aliases"]["callbacks"].items():
        if target not in callbacks:
            raise SystemExit(f"alias {other} names unknown callback {target}")
        if other in callbacks:
            raise SystemExit(f"alias {other} is itself a callback")


def arg_list(args, with_names=True):
    parts = []
    for a in args:
        t = ARG_TYPES[a["type"]]
        if t == "QString":
            t = "const QString&"
        parts.append(f"{t} {a['name']}" if with_names else t)
    return ", ".join(parts)


def handler_type(args):
    return "std::function<void(" + ", ".join(ARG_TYPES[a["type"]] for a in args) + ")>"


def is_notice(p):
    """A string property that shows a typed notice: C++ hands it the notice, the window renders
    it in the interface language and again after every language switch."""
    return bool(p.get("notice"))


def is_passing(p):
    """A notice that answers a press (a toast, an export written): shown again while it still
    stands, it is news again, so the window takes it down and up for the screen reader to hear."""
    return bool(p.get("passing"))


def generate_window(registry):
    props = registry["properties"] + registry["window_state"]
    notices = [p for p in props if is_notice(p)]
    followed = {p["default"]["follows"] for p in props
                if isinstance(p["default"], dict) and "follows" in p["default"]}
    followed.add(LANGUAGE_PROPERTY)
    h, c = [], []
    h.append("// Generated from interface/app_window.json by tools/generate_app_window.py: do not edit.")
    h.append("#pragma once\n")
    h.append("#include <QImage>\n#include <QObject>\n#include <QPointer>\n#include <QString>\n#include <QVariantList>\n#include <functional>\n")
    h.append('#include "velsor/texts/notice.hpp"\n#include "velsor/ui/app_window_core.hpp"\n#include "velsor/ui/callback.hpp"\n#include "velsor/ui/list_model.hpp"\n')
    h.append("namespace velsor::ui {\n")
    for e in registry.get("enums", []):
        users = ", ".join(e["properties"])
        if users:
            h.append(f"// The values of {users}. The properties stay int on the wire; QML compares with")
            h.append(f"// {e['name']}.<value>.")
        else:
            h.append(f"// {e['about']} QML names them {e['name']}.<value>.")
        h.append(f"namespace {e['name']} {{\nQ_NAMESPACE")
        values = ", ".join(f"{n} = {v}" for n, v in e["values"])
        h.append(f"enum Value : int {{ {values} }};\nQ_ENUM_NS(Value)\n}}  // namespace {e['name']}\n")
    h.append("// Makes the enums above known to QML under their own names in the module uri.")
    h.append("void register_window_enums(const char* uri);\n")
    h.append("class AppWindow;\n")
    h.append("// A handle that does not keep the window alive. It may travel to other threads, but it is")
    h.append("// upgraded only on the UI thread; upgrade() yields nullptr once the window is gone.")
    h.append("class AppWindowWeak {\n public:\n  AppWindowWeak() = default;\n  explicit AppWindowWeak(AppWindow* window);\n  AppWindow* upgrade() const;\n\n private:\n  QPointer<AppWindow> window_;\n};\n")
    h.append("// The window's whole public surface: every property (get_/set_ and a notify signal; a notice")
    h.append("// property is shown through show_ and read back as its text or its notice), every callback")
    h.append("// (on_ registers the handler, invoke_ calls it) and the public functions.")
    h.append("class AppWindow : public AppWindowCore {\n  Q_OBJECT")
    for p in props:
        n, t = p["name"], p["type"]
        if t == "model":
            h.append(f"  Q_PROPERTY(velsor::ui::ListModel* {n} READ {n}_model CONSTANT)")
        else:
            h.append(f"  Q_PROPERTY({CPP_TYPES[t]} {n} READ get_{n} WRITE set_{n} NOTIFY {n}_changed)")
            if t == "image":
                h.append(f"  Q_PROPERTY(QString {n}_source READ {n}_source NOTIFY {n}_changed)")
    h.append("\n public:\n  explicit AppWindow(QObject* parent = nullptr);\n  ~AppWindow() override;\n")
    h.append("  AppWindowWeak as_weak();\n")
    h.append("  // The image a property of type image holds, by property name (for the image provider).")
    h.append("  QImage image_by_name(const QString& name) const override;\n")
    h.append("  // Registers the handler of an argument-less callback by its name (for code that names")
    h.append("  // callbacks as text, like the device layer); false for any other name.")
    h.append("  bool on_named(const QString& name, std::function<void()> handler);")
    h.append("  // Writes and reads a property by its name or one of its other names (a negated name")
    h.append("  // writes and reads the inverse); false / an invalid value for an unknown name.")
    h.append("  bool set_named(const QString& name, const QVariant& value);")
    h.append("  // Shows a notice in a notice property by its name; false for any other name.")
    h.append("  bool show_named(const QString& name, texts::Notice notice);")
    h.append("  QVariant get_named(const QString& name) const;\n")
    for p in props:
        n, t = p["name"], p["type"]
        if t == "model":
            h.append(f"  QVariantList get_{n}() const;\n  Q_INVOKABLE void set_{n}(const QVariantList& rows);\n  ListModel* {n}_model() const;")
        else:
            ct = CPP_TYPES[t]
            arg = f"const {ct}&" if ct in ("QString", "QImage") else ct
            if is_notice(p):
                h.append(f"  {ct} get_{n}() const;")
                h.append(f"  // Shows the notice in the interface language, and again after every switch.")
                if is_passing(p):
                    h.append(f"  // The same notice shown again while it stands is shown anew (taken down first).")
                h.append(f"  void show_{n}(texts::Notice notice);\n  const texts::Notice& shown_{n}() const;")
                continue
            h.append(f"  {ct} get_{n}() const;\n  void set_{n}({arg} value);")
            if t == "image":
                h.append(f"  QString {n}_source() const;")
    h.append("")
    for cb in registry["callbacks"]:
        n = cb["name"]
        h.append(f"  void on_{n}({handler_type(cb['args'])} handler);")
        h.append(f"  Q_INVOKABLE void invoke_{n}({arg_list(cb['args'])});")
    h.append("")
    for f in registry["functions"]:
        # A function answers with an int (the value of one of the enums above), a bool or
        # nothing.
        result = f.get("returns", "void")
        h.append(f"  Q_INVOKABLE {result} {f['name']}({arg_list(f['args'])});")
    h.append("\n Q_SIGNALS:")
    for p in props:
        if p["type"] != "model":
            h.append(f"  void {p['name']}_changed();")
    h.append("\n protected:\n  void refresh_expression_defaults() override;")
    h.append("  void set_interface_english(bool english) override;\n\n private:")
    h.append("  void connect_globals();")
    h.append("  // The notice properties: a plain write of the text (QML's, set_named) drops the held")
    h.append("  // notice; put_ writes the rendered text and keeps it. refresh_notices renders every held")
    h.append("  // notice again in the interface language.")
    h.append("  void refresh_notices();")
    for p in notices:
        n = p["name"]
        h.append(f"  void set_{n}(const QString& value);\n  void put_{n}(const QString& value);")
        h.append(f"  texts::Notice {n}_notice_;")
    for p in props:
        n, t = p["name"], p["type"]
        if t == "model":
            h.append(f"  ListModel* {n}_;")
        else:
            h.append(f"  {CPP_TYPES[t]} {n}_{{}};")
            if t == "image":
                h.append(f"  int {n}_serial_ = 0;")
        if is_expression(p["default"]):
            h.append(f"  bool {n}_written_ = false;")
    for cb in registry["callbacks"]:
        h.append(f"  Callback<{', '.join(ARG_TYPES[a['type']] for a in cb['args'])}> {cb['name']}_callback_;")
    h.append("};\n\n}  // namespace velsor::ui")

    c.append("// Generated from interface/app_window.json by tools/generate_app_window.py: do not edit.")
    c.append('#include "velsor/ui/app_window.hpp"\n\n#include <QQmlEngine>\n#include <utility>\n\nnamespace velsor::ui {\n')
    c.append("void register_window_enums([[maybe_unused]] const char* uri) {")
    for e in registry.get("enums", []):
        c.append(f'  qmlRegisterUncreatableMetaObject({e["name"]}::staticMetaObject, uri, 1, 0, "{e["name"]}",')
        c.append(f'                                   QStringLiteral("{e["name"]} holds values only"));')
    c.append("}\n")
    c.append("AppWindowWeak::AppWindowWeak(AppWindow* window) : window_(window) {}\n")
    c.append("AppWindow* AppWindowWeak::upgrade() const { return window_.data(); }\n")
    c.append("AppWindow::AppWindow(QObject* parent) : AppWindowCore(parent) {")
    for p in props:
        n, t, d = p["name"], p["type"], p["default"]
        if t == "model":
            if p.get("fields"):
                fields = ", ".join(f'QByteArrayLiteral("{f}")' for f in p["fields"])
                c.append(f"  {n}_ = new ListModel(QList<QByteArray>{{{fields}}}, this);")
            else:
                c.append(f"  {n}_ = new ListModel(this);")
            if not is_expression(d) and d["rows"]:
                rows = ", ".join(f"QVariant({value_expr(r)})" for r in d["rows"])
                c.append(f"  {n}_->replace(QVariantList{{{rows}}});")
        elif t != "image" and not is_expression(d):
            zero = {"string": "", "bool": False, "int": 0, "float": 0.0}[t]
            if d != zero:
                c.append(f"  {n}_ = {value_expr(d)};")
    c.append("  refresh_expression_defaults();\n  connect_globals();\n}\n")
    c.append("AppWindow::~AppWindow() = default;\n")
    c.append("AppWindowWeak AppWindow::as_weak() { return AppWindowWeak(this); }\n")
    c.append(f"void AppWindow::set_interface_english(bool english) {{ set_{LANGUAGE_PROPERTY}(english); }}\n")
    c.append("void AppWindow::refresh_notices() {")
    for p in notices:
        n = p["name"]
        c.append(f"  if (!{n}_notice_.empty()) put_{n}(QString::fromStdString(texts::render({n}_notice_, {LANGUAGE_PROPERTY}_)));")
    c.append("}\n")
    c.append(f"void AppWindow::refresh_expression_defaults() {{\n  [[maybe_unused]] const bool english = {LANGUAGE_PROPERTY}_;")
    for p in props:
        n, t, d = p["name"], p["type"], p["default"]
        if not is_expression(d):
            continue
        c.append(f"  if (!{n}_written_) {{")
        if t == "model":
            rows = ", ".join(f"QVariant({value_expr(r)})" for r in d["rows"])
            c.append(f"    {n}_->replace(QVariantList{{{rows}}});")
        elif "follows" in d:
            c.append(f"    const {CPP_TYPES[t]} next = {d['follows']}_ ? {value_expr(d['if_true'])} : {value_expr(d['if_false'])};")
            c.append(f"    if ({n}_ != next) {{ {n}_ = next; Q_EMIT {n}_changed(); }}")
        else:
            c.append(f"    const {CPP_TYPES[t]} next = {value_expr(d)};")
            c.append(f"    if ({n}_ != next) {{ {n}_ = next; Q_EMIT {n}_changed(); }}")
        c.append("  }")
    c.append("}\n")
    c.append("bool AppWindow::on_named(const QString& name, std::function<void()> handler) {")
    plain = {cb["name"] for cb in registry["callbacks"] if not cb["args"]}
    callback_names = [(n, n) for n in sorted(plain)] + sorted(
        (o, t) for o, t in registry["aliases"]["callbacks"].items() if t in plain)
    for other, target in callback_names:
        c.append(f'  if (name == QLatin1String("{other}")) {{\n    on_{target}(std::move(handler));\n    return true;\n  }}')
    c.append("  return false;\n}\n")
    property_names = {p["name"]: (p["name"], False) for p in props if p["type"] != "model"}
    for other, target in registry["aliases"]["properties"].items():
        if target in property_names: property_names[other] = (target, False)
    for other, target in registry["aliases"]["negated_properties"].items():
        if target in property_names: property_names[other] = (target, True)
    c.append("bool AppWindow::set_named(const QString& name, const QVariant& value) {")
    for other, (target, negated) in sorted(property_names.items()):
        v = "QVariant(!value.toBool())" if negated else "value"
        c.append(f'  if (name == QLatin1String("{other}")) return setProperty("{target}", {v});')
    c.append("  return false;\n}\n")
    c.append("bool AppWindow::show_named(const QString& name, texts::Notice notice) {")
    for p in notices:
        c.append(f'  if (name == QLatin1String("{p["name"]}")) {{\n    show_{p["name"]}(std::move(notice));\n    return true;\n  }}')
    c.append("  return false;\n}\n")
    c.append("QVariant AppWindow::get_named(const QString& name) const {")
    for other, (target, negated) in sorted(property_names.items()):
        v = f'QVariant(!property("{target}").toBool())' if negated else f'property("{target}")'
        c.append(f'  if (name == QLatin1String("{other}")) return {v};')
    c.append("  return {};\n}\n")
    c.append("QImage AppWindow::image_by_name([[maybe_unused]] const QString& name) const {")
    for p in props:
        if p["type"] == "image":
            c.append(f'  if (name == QLatin1String("{p["name"]}")) return {p["name"]}_;')
    c.append("  return {};\n}\n")
    for p in props:
        n, t, d = p["name"], p["type"], p["default"]
        written = f"  {n}_written_ = true;\n" if is_expression(d) else ""
        if t == "model":
            c.append(f"QVariantList AppWindow::get_{n}() const {{ return {n}_->rows(); }}")
            c.append(f"ListModel* AppWindow::{n}_model() const {{ return {n}_; }}")
            c.append(f"void AppWindow::set_{n}(const QVariantList& rows) {{\n{written}  {n}_->replace(rows);\n}}\n")
            continue
        ct = CPP_TYPES[t]
        arg = f"const {ct}&" if ct in ("QString", "QImage") else ct
        c.append(f"{ct} AppWindow::get_{n}() const {{ return {n}_; }}")
        after = "  refresh_expression_defaults();\n" if n in followed else ""
        if n == LANGUAGE_PROPERTY:
            after += "  refresh_notices();\n"
        if is_notice(p):
            again = (f"  if (!notice.empty() && notice == {n}_notice_) show_{n}({{}});\n"
                     if is_passing(p) else "")
            c.append(f"void AppWindow::show_{n}(texts::Notice notice) {{\n{again}  const QString text = QString::fromStdString(texts::render(notice, {LANGUAGE_PROPERTY}_));\n  {n}_notice_ = std::move(notice);\n  put_{n}(text);\n}}")
            c.append(f"const texts::Notice& AppWindow::shown_{n}() const {{ return {n}_notice_; }}")
            c.append(f"void AppWindow::set_{n}(const QString& value) {{\n  {n}_notice_ = {{}};\n  put_{n}(value);\n}}")
            c.append(f"void AppWindow::put_{n}(const QString& value) {{\n{written}  if ({n}_ == value) return;\n  {n}_ = value;\n  Q_EMIT {n}_changed();\n{after}}}")
            c.append("")
            continue
        serial = f"  ++{n}_serial_;\n" if t == "image" else ""
        c.append(f"void AppWindow::set_{n}({arg} value) {{\n{written}  if ({n}_ == value) return;\n  {n}_ = value;\n{serial}  Q_EMIT {n}_changed();\n{after}}}")
        if t == "image":
            c.append(f'QString AppWindow::{n}_source() const {{\n  if ({n}_.isNull()) return {{}};\n  return QStringLiteral("image://velsor/{n}/%1").arg({n}_serial_);\n}}')
        c.append("")
    for cb in registry["callbacks"]:
        n = cb["name"]
        names = ", ".join(a["name"] for a in cb["args"])
        c.append(f"void AppWindow::on_{n}({handler_type(cb['args'])} handler) {{ {n}_callback_.set(std::move(handler)); }}")
        c.append(f"void AppWindow::invoke_{n}({arg_list(cb['args'])}) {{ {n}_callback_.invoke({names}); }}")
    c.append("\n}  // namespace velsor::ui")
    return "\n".join(h) + "\n", "\n".join(c) + "\n"


def colour(hex_text):
    v = hex_text.lstrip("#")
    if len(v) == 6:
        return f"QColor(0x{v[0:2]}, 0x{v[2:4]}, 0x{v[4:6]})"
    return f"QColor(0x{v[2:4]}, 0x{v[4:6]}, 0x{v[6:8]}, 0x{v[0:2]})"


def generate_theme(theme):
    h, c = [], []
    h.append("// Generated from interface/theme.json by tools/generate_app_window.py: do not edit.")
    h.append("#pragma once\n\n#include <QColor>\n#include <QObject>\n#include <QString>\n\nnamespace velsor::ui {\n")
    h.append("// The window's palette: every colour follows dark_mode; lengths, durations and font families are fixed.")
    h.append("class Theme : public QObject {\n  Q_OBJECT")
    h.append("  Q_PROPERTY(bool dark_mode READ dark_mode WRITE set_dark_mode NOTIFY dark_mode_changed)")
    for t in theme["tokens"]:
        n, k = t["name"], t["kind"]
        if k == "colour":
            h.append(f"  Q_PROPERTY(QColor {n} READ {n} NOTIFY dark_mode_changed)")
        elif k == "length":
            h.append(f"  Q_PROPERTY(qreal {n} READ {n} CONSTANT)")
        elif k == "family":
            h.append(f"  Q_PROPERTY(QString {n} READ {n} CONSTANT)")
        else:
            h.append(f"  Q_PROPERTY(int {n} READ {n} CONSTANT)")
    h.append("\n public:\n  explicit Theme(QObject* parent = nullptr) : QObject(parent) {}\n")
    h.append("  bool dark_mode() const { return dark_mode_; }\n  void set_dark_mode(bool dark);\n")
    for t in theme["tokens"]:
        n, k = t["name"], t["kind"]
        if k == "colour":
            h.append(f"  QColor {n}() const;")
        elif k == "length":
            h.append(f"  qreal {n}() const {{ return {t['value']}; }}")
        elif k == "family":
            h.append(f"  QString {n}() const {{ return QStringLiteral(\"{t['value']}\"); }}")
        else:
            h.append(f"  int {n}() const {{ return {t['value']}; }}")
    h.append("\n Q_SIGNALS:\n  void dark_mode_changed();\n\n private:\n  bool dark_mode_ = false;\n};\n\n}  // namespace velsor::ui")
    c.append("// Generated from interface/theme.json by tools/generate_app_window.py: do not edit.")
    c.append('#include "velsor/ui/theme.hpp"\n\nnamespace velsor::ui {\n')
    c.append("void Theme::set_dark_mode(bool dark) {\n  if (dark_mode_ == dark) return;\n  dark_mode_ = dark;\n  Q_EMIT dark_mode_changed();\n}\n")
    for t in theme["tokens"]:
        if t["kind"] == "colour":
            c.append(f"QColor Theme::{t['name']}() const {{ return dark_mode_ ? {colour(t['dark'])} : {colour(t['light'])}; }}")
    c.append("\n}  // namespace velsor::ui")
    return "\n".join(h) + "\n", "\n".join(c) + "\n"


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        registry = json.load(f)
    with open(sys.argv[2], encoding="utf-8") as f:
        theme = json.load(f)
    check(registry)
    out = sys.argv[3]
    wh, wc = generate_window(registry)
    th, tc = generate_theme(theme)
    write_if_changed(os.path.join(out, "velsor/ui/app_window.hpp"), wh)
    write_if_changed(os.path.join(out, "app_window.cpp"), wc)
    write_if_changed(os.path.join(out, "velsor/ui/theme.hpp"), th)
    write_if_changed(os.path.join(out, "theme.cpp"), tc)


if __name__ == "__main__":
    main()
