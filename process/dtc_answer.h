#pragma once
// The trouble-code list in the unit's answer to "SELF_TEST DTC GET ...".
// The new dialect answers the list on a line of its own and then
// "NVR: STATUS." (when the answer mentions "CRC:", right behind the
// status's "." come an LF and the line "CRC: VALUE."), the old one
// "OK. CURRENT DTC: LIST.". The unit prints console lines of its own at any
// time, also inside this answer, so each piece is taken from its own line:
// the status from the last line that holds "NVR: ", a status and a "."
// behind it (up to that line's last "."), the list from the text before
// the status on that line or else the nearest line above that is not
// blank; the old dialect's list runs from its head to the last "." on the
// head's line. One pass over the answer finds them, so a long answer costs
// no more than its length.
#include <QString>

struct sDtcListText {
    // The answer has the dialect's form at all.
    bool formFound = false;
    // Both trimmed; the status only in the new dialect.
    QString list;
    QString status;
    // A form whose list is blank gives no list.
    bool hasList() const { return formFound && !list.isEmpty(); }
};

// `newDialect`: a unit whose CLI version is above 1.
sDtcListText findDtcList(const QString& answer, bool newDialect);
