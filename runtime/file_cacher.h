#pragma once
// Keeps the contents of files in memory, keyed by the file name exactly as
// the caller gave it, so a file is read from disk once per program run.
// Entries are never refreshed by the cache itself: a file changed on disk
// after its first read keeps its old contents until cacheFile reads it again.
#include <QByteArray>
#include <QHash>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

namespace filecacher {

class cFileCacher {
public:
    // The process-wide instance, made on the first call. The first call must
    // come from one thread alone.
    static cFileCacher* instance();
    // Deletes the instance; the next instance() makes a fresh one.
    static void destroy();

    // The cached contents, reading and caching the file first when needed;
    // an empty (null) array for an empty name or a file that cannot be read.
    QByteArray getFileData(const QString& fileName);
    // Reads the whole file and stores it under the name, replacing an older
    // entry; false when the file is missing, unreadable or empty.
    bool cacheFile(const QString& fileName);
    bool contains(const QString& fileName);
    // cacheFile for every name in order, also after a failure; true only when
    // all succeeded.
    bool cacheFiles(const QStringList& fileNames);

private:
    cFileCacher() = default;
    ~cFileCacher() = default;
    cFileCacher(const cFileCacher&) = delete;
    cFileCacher& operator=(const cFileCacher&) = delete;

    QHash<QString, QByteArray> cache;
    QRecursiveMutex lock;

    static cFileCacher* s_instance;
};

} // namespace filecacher
