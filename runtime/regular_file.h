#pragma once
// Opening a file named from outside (an input file, the settings store, a
// profile, a parameter template, the log file) only when it is a regular
// file. A named pipe or a device under such a name would block the opening
// thread for ever or feed it without end; neither is opened in a way that
// waits, and both are refused after one look at what the handle names.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace regularfile {

enum class eKind { Missing, Regular, Folder, Other };

// What the path names, following symbolic links; nothing is opened.
eKind kindOf(const QString& path);
inline bool isFolder(const QString& path) { return kindOf(path) == eKind::Folder; }

// Opens `file` on `path` for reading when the path names a regular file;
// false (and `file` closed) for anything else or when it cannot be opened.
bool openForReading(QFile& file, const QString& path);
// Opens `file` on `path` for appending, creating a missing file, when the
// path names a regular file or nothing; `extra` may add QIODevice::Text.
bool openForAppending(QFile& file, const QString& path, QIODevice::OpenMode extra = QIODevice::NotOpen);

enum class eRead { Ok, Missing, NotRegular, Unreadable, TooLarge };
// The whole regular file at `path` when it holds at most `maxBytes` bytes.
eRead readAll(const QString& path, qint64 maxBytes, QByteArray* data);

} // namespace regularfile
