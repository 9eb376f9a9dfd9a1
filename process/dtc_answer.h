#pragma once
// The trouble-code list in the unit's answer to "SELF_TEST DTC GET ...".
// The new dialect answers "LIST NVR: STATUS." (with a line
// ".\nCRC: VALUE." behind the status when the answer holds "CRC:"), the old
// one "OK. CURRENT DTC: LIST.". The pieces are cut as greedy patterns
// over the whole answer would cut them: the new dialect's list runs up to
// the last "NVR: " that still has a status (and a CRC line) and a final
// "." behind it, and the last piece of either form ends at the answer's
// last ".". A few scans of the answer find them, so a long answer costs no
// more than its length.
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
