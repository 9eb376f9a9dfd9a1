#pragma once
// The input file's text codec, Windows-1251, as the dialog that writes the
// file sees it: which texts the file can hold as they are.
#include <QString>

namespace inputcodec {

// False when the codec cannot hold a character of the text: the file would
// carry "?" in its place, and the pass, its report and the CSV line another
// text than the one the operator saw.
bool fitsInputFile(const QString& text);

} // namespace inputcodec
