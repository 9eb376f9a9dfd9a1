#pragma once
// Values pasted into Lua source that the unit runs. A value must come back
// out of the loaded table exactly as it went in, whatever it holds, and must
// never end its literal early and run as code.
#include <QString>

namespace devicelib::utils {

// A Lua numeric literal (decimal with optional fraction and exponent, or
// hexadecimal), optionally negative.
bool isLuaNumber(const QString& text);
// A long-bracket string ("[[...]]", or "[=[...]=]" with a level whose
// closing bracket does not occur in the value); an escaped double-quoted
// string where a long bracket cannot carry the value unchanged.
QString luaLongString(const QString& value);
// A single-quoted string where that is unambiguous, else escaped and
// double-quoted.
QString luaQuotedString(const QString& value);
// Safe between quotes and inside "[ ... ]" of a table key.
bool isSafeLuaKey(const QString& id);

} // namespace devicelib::utils
