#pragma once
// Files of one fuzz input, in one temporary folder per process (in memory
// where the machine has such a folder). Each role has one name for the
// whole run: the INI reader keeps what it read of every path for later
// readers, so a fresh name per input would grow that store input by input.
// It trusts what it keeps while the file's size and time look unchanged,
// which two quick inputs of one length can well do: every file written here
// gets a time of its own.
#include "fuzz/support/fuzz_support.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

class cScratchFiles {
public:
    cScratchFiles() = default;
    ~cScratchFiles()
    {
        for (const QString& path : m_paths)
            QFile::remove(path);
    }
    cScratchFiles(const cScratchFiles&) = delete;
    cScratchFiles& operator=(const cScratchFiles&) = delete;

    static QString folder()
    {
        return fuzz::scratchFolder(base());
    }

    // The path of `name` for this input; removed when the input is done.
    QString path(const QString& name)
    {
        const QString made = folder() + QLatin1Char('/') + name;
        m_paths << made;
        return made;
    }

    // `bytes` written to the path of `name`.
    QString write(const QString& name, const QByteArray& bytes)
    {
        static qint64 written = 0;
        const QString made = path(name);
        QFile file(made);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(bytes);
            file.setFileTime(QDateTime::fromMSecsSinceEpoch(++written * 1000), QFileDevice::FileModificationTime);
        }
        return made;
    }

private:
    static QString base()
    {
        const QFileInfo memory(QStringLiteral("/dev/shm"));
        return memory.isDir() && memory.isWritable() ? memory.filePath() : QDir::tempPath();
    }
    QStringList m_paths;
};
