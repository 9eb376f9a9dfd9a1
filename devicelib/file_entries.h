#pragma once
// File entries of a configuring pass (a file or folder on the PC, its
// destination on the unit, a parameter tag, an optional board type) and
// their expansion into one entry per readable file.
#include <QDebug>
#include <QString>
#include <QVector>

namespace devicelib::utils {

struct sPathItem {
    QString source;
    QString dest;
    QString param;
    QString board;
};

QDebug operator<<(QDebug stream, const sPathItem& item);

// Expands folders (their files only, by name ignoring case) and checks that
// every file can be read. Stops at the first bad entry; `out` always gets
// what was converted before it.
bool convertToFilesOnly(const QVector<sPathItem>& in, QVector<sPathItem>& out);

} // namespace devicelib::utils
