#pragma once
// The lines of the unit's answers. The unit prints console lines of its own
// at any time ("[GNSS] fix lost", "[NVR] NVR: OK."), also inside an answer,
// so nothing of an answer is found just anywhere in it: a status is a whole
// line of the status's form, and a value is taken only from an answer part
// that holds one line: with a second line in it (a blank one included),
// either line may be that message, and the read fails.
#include <QString>

namespace devicelib {

// True when the text holds at most one line that is not blank.
bool isOneLine(const QString& text);

// True when the part of an answer in front of its status is empty or holds
// one line and its line end: a blank line beside another counts as a line.
bool isValueLine(const QString& part);

// The status of a new-dialect answer: the lines that read exactly
// "NVR: " status "." (blanks around allowed); the status is a word.
struct sStatusLine {
    // Where the first status line begins; -1 when there is none.
    int start = -1;
    QString status;
    // Two status lines that name different statuses.
    bool conflict = false;
    bool found() const { return start >= 0 && !conflict; }
};
sStatusLine findStatusLine(const QString& answer);

// True when a line of the text begins with `head`.
bool hasLineStarting(const QString& text, const QString& head);

} // namespace devicelib
