#pragma once
// The compiled-in resources every window draws on (icons, the two style
// sheets, the Russian catalogue) and the application style sheet built
// from them.
#include <QString>

namespace guiresources {

// Registers the operator interface's resources with Qt; a program or test
// that links the gui library calls it once before any window is built.
void init();

// ":/css/zantor.css" followed by ":/css/qt_combobox.css", joined without a
// separator; a sheet that does not open is skipped.
QString applicationStyleSheet();

// The resource path of the Russian catalogue.
QString russianCatalogue();

} // namespace guiresources
