#include "runtime/file_dump.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

// The name as a file name inside the dump folder. Every path separator is
// replaced, so no name can leave the folder.
QString storedFileName(const char* name)
{
    QString s = QString::fromLatin1(name);
    s.replace(QLatin1String("/"), QLatin1String("__"));
    s.replace(QLatin1String("\\"), QLatin1String("__"));
    s.replace(QLatin1String(":"), QLatin1String("_"));
    s.replace(QLatin1String(">"), QLatin1String("_"));
    s.replace(QLatin1String("<"), QLatin1String("_"));
    return s;
}

} // namespace

void logFileData(const param_file_t* files)
{
    for (const param_file_t* node = files; node; node = node->next) {
        // A length of -1 means up to the first NUL byte.
        const QString text = node->data ? QString::fromLocal8Bit(node->data, node->data_len) : QString();
        // All placeholders in one pass, so a "%2" inside a name stays as it is.
        const QString line = QStringLiteral("file: %1, size: %2 (%3)\n%4")
                                 .arg(QString::fromLocal8Bit(node->name), QString::number(node->data_len),
                                      QString::number(text.size()), text);
        qDebug().noquote() << line;
    }
}

bool dumpFileData(const param_file_t* files, const QString& subFolder)
{
    const QString dated = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QLatin1String("/filedump/")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd__hh-mm-ss"));
    const QString folder = dated + QLatin1Char('/') + subFolder + QLatin1Char('/');
    qDebug() << "Making file_data dump to:" << folder;

    // The sub-folder stays inside the dated folder: ".." steps (with either
    // separator, as the target reads them) may not climb out of it.
    QString sub = subFolder;
    sub.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString root = QDir::cleanPath(dated);
    const QString resolved = QDir::cleanPath(root + QLatin1Char('/') + sub);
    if (resolved != root && !resolved.startsWith(root + QLatin1Char('/'))) {
        qCritical() << "Sub-folder leaves the dump folder:" << subFolder;
        return false;
    }

    QDir dir(folder);
    if (!dir.exists())
        qDebug() << "DIR create:" << dir.mkpath(QStringLiteral("."));
    if (!dir.exists()) {
        qCritical() << "Directory doesn't exists";
        return false;
    }

    for (const param_file_t* node = files; node; node = node->next) {
        const QString path = dir.absoluteFilePath(storedFileName(node->name));
        {
            QDebug d = qDebug();
            d << "Storing:";
            d.noquote() << QString::fromLatin1(node->name);
            d.quote() << "to:" << path;
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            qCritical() << "Failed to open:" << path;
            return false;
        }
        // No data, or no length, gives an empty file. A full disk takes part
        // of a file and may still let it close: only a whole file counts.
        const qint64 length = node->data && node->data_len > 0 ? node->data_len : 0;
        const bool written = (length == 0 || file.write(node->data, length) == length) && file.flush();
        file.close();
        if (!written || file.error() != QFileDevice::NoError) {
            qCritical() << "Failed to write:" << path;
            return false;
        }
    }
    qDebug() << "File data dump done";
    return true;
}
