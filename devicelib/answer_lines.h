#pragma once
// The line a value of the unit's answer stands on. The unit prints console
// lines of its own at any time ("[GNSS] fix lost"), also inside an answer,
// so a value is taken only from an answer part that holds one line: with a
// second line in it, either line may be that message, and the read fails.
#include <QString>

namespace devicelib {

// True when the text holds at most one line that is not blank.
bool isOneLine(const QString& text);

} // namespace devicelib
