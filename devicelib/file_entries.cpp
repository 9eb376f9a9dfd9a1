/*
 * Turns a list of file and folder entries into a flat list with one entry per file, and prints an
 * entry for the log. A file is passed on with its absolute path. A folder is replaced by its
 * readable files, which inherit its tag and board type.
 */
#include "devicelib/file_entries.h"

#include "runtime/log_prefix.h"

#include <QDir>
#include <QFileInfo>

namespace devicelib::utils {

QDebug operator<<(QDebug stream, const sPathItem& item)
{
    // Restores the caller's spacing and quoting settings on return.
    QDebugStateSaver saver(stream);
    stream.nospace().noquote() << "( source: " << item.source << ", dest: " << item.dest << ", param: " << item.param
                               << ", board: " << item.board << " )";
    return stream;
}

bool convertToFilesOnly(const QVector<sPathItem>& in, QVector<sPathItem>& out)
{
    // Results gather here and reach `out` only when the work on `in` is over, so one vector may be
    // passed as both.
    QVector<sPathItem> built;
    const auto fail = [&](const char* what, const QString& path, const QString& entry) {
        qCritical() << RT_LOG_PREFIX << what << path;
        qCritical() << RT_LOG_PREFIX << "Entry is not ok:" << entry;
        out = built;
        return false;
    };
    for (const sPathItem& item : in) {
        const QFileInfo info(item.source);
        if (!info.exists())
            return fail("Entry not exists:", item.source, item.source);
        if (info.isFile()) {
            if (!info.isReadable())
                return fail("File is not readable:", item.source, item.source);
            built.append({info.absoluteFilePath(), item.dest, item.param, item.board});
        } else if (info.isDir()) {
            // The trailing slash marks a folder destination: "fw" becomes "fw/", and an empty
            // destination becomes "/".
            QString destFolder = item.dest;
            if (!destFolder.endsWith(QLatin1Char('/')) && !destFolder.endsWith(QLatin1Char('\\')))
                destFolder += QLatin1Char('/');
            // Subfolders are not entered and hidden files are not listed. An empty folder adds
            // nothing and is no error.
            const QFileInfoList files = QDir(item.source).entryInfoList(
                QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
            for (const QFileInfo& file : files) {
                if (!file.isReadable())
                    return fail("Subdir file is not readable:", file.absoluteFilePath(), item.source);
                built.append({file.absoluteFilePath(), destFolder, item.param, item.board});
            }
        } else {
            return fail("Entry is not file or directory:", item.source, item.source);
        }
    }
    out = built;
    return true;
}

} // namespace devicelib::utils
