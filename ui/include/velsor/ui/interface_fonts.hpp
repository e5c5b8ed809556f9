#pragma once
// The window's font for each interface language: a list whose first family draws the texts and
// whose next families draw what the first lacks, so that English is set in a Latin face (a CJK
// face draws its quotes and apostrophes full-width) and Chinese in the CJK face.

#include <QStringList>

#include "velsor/texts/ui_font.hpp"

namespace velsor::ui {

class AppWindow;

struct InterfaceFontLists {
  QStringList english;
  QStringList chinese;

  static InterfaceFontLists from(const texts::UiFontFamilies& families);
};

// The lists start-up makes where the machine has the faces scripts/setup installs and no other
// (Noto Sans CJK SC and DejaVu Sans): what the reviewed pictures are drawn with, whatever else
// the machine that draws them has.
InterfaceFontLists standard_interface_fonts();

// Registers the rest of each list as the fallbacks of its first family (the process's font
// substitutions: characters the first family lacks are drawn from them, in order, before the
// system's own fallbacks), then keeps `window`'s ui_font_family on the first family of the list
// of its interface language, now and on every change of english_ui. UI thread only; lists whose
// first families are the same must agree on the rest.
void follow_interface_fonts(AppWindow& window, const InterfaceFontLists& lists);

// Loads on the calling thread what laying out the first texts in the first family of each list
// would load first: Qt's list of the machine's families, the faces of both scripts and the faces
// that stand in for what each first family lacks. Start-up calls it on the window's thread while
// the window's markup is still being read, once the lists are followed; the texts laid out later
// on this thread find the faces loaded. UI thread only.
void load_interface_faces(const InterfaceFontLists& lists);

}  // namespace velsor::ui
