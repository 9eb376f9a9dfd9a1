#pragma once
// The trouble-code list in the unit's answer to "SELF_TEST DTC GET ...".
// The new dialect answers the list on a line of its own and then the line
// "NVR: STATUS." (when the answer mentions "CRC:", right behind the
// status's "." come an LF and the line "CRC: VALUE."), the old one a line
// that begins "OK. CURRENT DTC: LIST.". The unit prints console lines of its
// own at any time, also inside this answer ("[DTC] NO_FAILS since boot"),
// so each piece is a whole line: the status the one status line (two that
// disagree give no form), the list everything before it, which must be one
// line; the old dialect's list runs from its head to the last "." on the
// head's line. A long answer costs no more than its length.
#include <QString>

struct sDtcListText {
    // The answer has the dialect's form at all.
    bool formFound = false;
    // Both trimmed; the status only in the new dialect.
    QString list;
    QString status;
    // The new dialect's list part holds one line (a blank one counts).
    bool oneLine = true;
    // A form whose list is blank gives no list.
    bool hasList() const { return formFound && !list.isEmpty(); }
};

// `newDialect`: a unit whose CLI version is above 1.
sDtcListText findDtcList(const QString& answer, bool newDialect);
