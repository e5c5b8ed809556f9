#pragma once
// What a screen reader reads from a password field: Qt's own interface for a text input reads
// its `text` property, the typed secret in clear, whatever the field shows. The window's text
// inputs get an interface of their own instead, which offers the text the field draws (for a
// password, its mask: the length, caret and selection included) and never the secret.

namespace velsor::ui {

// Once per process, before the first accessibility interface is asked for (register_qml_types
// calls it). UI thread.
void install_masked_text_accessibility();

}  // namespace velsor::ui
