/*
 * Answers requests for file contents from a hash, with getFileData reading the disk only for names
 * not yet in it. On a miss it calls cacheFile with the lock held, and cacheFile takes the lock
 * again, so the mutex must be recursive. A failed read stores nothing, and the next request for
 * that name tries the disk again.
 */
#include "runtime/file_cacher.h"

#include <QDebug>
#include <QFile>
#include <QMutexLocker>

#include "runtime/log_prefix.h"
#include "runtime/regular_file.h"

namespace filecacher {

cFileCacher* cFileCacher::s_instance = nullptr;

cFileCacher* cFileCacher::instance()
{
    if (!s_instance)
        s_instance = new cFileCacher;
    return s_instance;
}

void cFileCacher::destroy()
{
    delete s_instance;
    s_instance = nullptr;
}

QByteArray cFileCacher::getFileData(const QString& fileName)
{
    if (fileName.isEmpty()) {
        qWarning() << RT_LOG_PREFIX << "Filename is empty";
        return QByteArray();
    }
    // Held while a missing file loads, so loads of the cache are serialised.
    QMutexLocker locker(&lock);
    const auto it = cache.constFind(fileName);
    if (it != cache.constEnd())
        return it.value();
    if (!cacheFile(fileName))
        return QByteArray();
    // One level deep at most: cacheFile has just stored this name and the lock is still held, so
    // the lookup now hits.
    return getFileData(fileName);
}

bool cFileCacher::cacheFile(const QString& fileName)
{
    qDebug() << "Caching file" << fileName << "...";
    if (fileName.isEmpty()) {
        qCritical() << RT_LOG_PREFIX << "Filename is empty";
        return false;
    }
    if (!QFile::exists(fileName)) {
        qCritical() << RT_LOG_PREFIX << "File not exists:";
        return false;
    }
    QFile file;
    if (!regularfile::openForReading(file, fileName)) {
        qCritical() << RT_LOG_PREFIX << "Failed to open file";
        return false;
    }
    const QByteArray data = file.readAll();
    file.close();
    // readAll also returns nothing on an error, so an empty file is treated as a failed read and
    // does not enter the cache.
    if (data.isEmpty()) {
        qCritical() << RT_LOG_PREFIX << "Failed to read file";
        return false;
    }
    QMutexLocker locker(&lock);
    cache.insert(fileName, data);
    qDebug() << "Success!";
    return true;
}

bool cFileCacher::contains(const QString& fileName)
{
    QMutexLocker locker(&lock);
    return cache.contains(fileName);
}

bool cFileCacher::cacheFiles(const QStringList& fileNames)
{
    bool all = true;
    // cacheFile stands left of &&, so it runs even when all is already false.
    for (const QString& name : fileNames)
        all = cacheFile(name) && all;
    return all;
}

} // namespace filecacher
