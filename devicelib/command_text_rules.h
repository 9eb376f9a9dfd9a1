#pragma once
// Checks on texts that end up inside a CLI command line. The unit reads a
// request up to its line end, so a name or value that holds a line break (or
// any other control character) would split one command into several.
#include <QString>

namespace devicelib {

// True when the text holds CR, LF, NUL or any other control character.
bool holdsControlCharacter(const QString& text);
// Six colon-separated pairs of hexadecimal digits ("C0:FF:EE:00:12:AB").
bool isBleMac(const QString& text);
// An optional minus sign and decimal digits, nothing else.
bool isDecimalInteger(const QString& text);

} // namespace devicelib
