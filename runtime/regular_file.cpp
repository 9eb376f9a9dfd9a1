#include "runtime/regular_file.h"

#include <QFileInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace regularfile {

#ifndef Q_OS_WIN

namespace {

// The descriptor of a regular file opened without waiting, or -1. The first
// look (stat) keeps a device from being opened at all; the second (fstat on
// the handle) closes the gap in which the name may have been replaced.
int openRegular(const QString& path, int flags)
{
    if (path.isEmpty())
        return -1;
    const QByteArray name = QFile::encodeName(path);
    struct stat before {};
    if (::stat(name.constData(), &before) == 0 && !S_ISREG(before.st_mode))
        return -1;
    int fd = -1;
    do {
        fd = ::open(name.constData(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat after {};
    if (::fstat(fd, &after) != 0 || !S_ISREG(after.st_mode)) {
        ::close(fd);
        return -1;
    }
    // Reads of a regular file never wait; the flag is cleared all the same
    // so the handle behaves as any other opened file.
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0)
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

bool adopt(QFile& file, const QString& path, int fd, QIODevice::OpenMode mode)
{
    if (fd < 0)
        return false;
    file.setFileName(path);
    if (file.open(fd, mode, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    return false;
}

} // namespace

eKind kindOf(const QString& path)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return eKind::Missing;
    if (S_ISREG(st.st_mode))
        return eKind::Regular;
    if (S_ISDIR(st.st_mode))
        return eKind::Folder;
    return eKind::Other;
}

bool openForReading(QFile& file, const QString& path)
{
    if (file.isOpen())
        file.close();
    return adopt(file, path, openRegular(path, O_RDONLY), QIODevice::ReadOnly);
}

bool openForAppending(QFile& file, const QString& path, QIODevice::OpenMode extra)
{
    if (file.isOpen())
        file.close();
    return adopt(file, path, openRegular(path, O_WRONLY | O_APPEND | O_CREAT),
                 QIODevice::WriteOnly | QIODevice::Append | extra);
}

#else

// The target's file system has no pipes or devices under ordinary names.
eKind kindOf(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return eKind::Missing;
    if (info.isFile())
        return eKind::Regular;
    return info.isDir() ? eKind::Folder : eKind::Other;
}

bool openForReading(QFile& file, const QString& path)
{
    if (file.isOpen())
        file.close();
    file.setFileName(path);
    return kindOf(path) == eKind::Regular && file.open(QIODevice::ReadOnly);
}

bool openForAppending(QFile& file, const QString& path, QIODevice::OpenMode extra)
{
    if (file.isOpen())
        file.close();
    file.setFileName(path);
    const eKind kind = kindOf(path);
    return (kind == eKind::Regular || kind == eKind::Missing)
           && file.open(QIODevice::WriteOnly | QIODevice::Append | extra);
}

#endif

eRead readAll(const QString& path, qint64 maxBytes, QByteArray* data)
{
    const eKind kind = kindOf(path);
    if (kind == eKind::Missing)
        return eRead::Missing;
    if (kind != eKind::Regular)
        return eRead::NotRegular;
    QFile file;
    if (!openForReading(file, path))
        return kindOf(path) == eKind::Regular ? eRead::Unreadable : eRead::NotRegular;
    if (file.size() > maxBytes)
        return eRead::TooLarge;
    // The size may grow between the look and the read: read one byte more.
    QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes)
        return eRead::TooLarge;
    if (data)
        *data = std::move(bytes);
    return eRead::Ok;
}

} // namespace regularfile
