#include "process/run_helpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

bool isLoopStart(const QStringList& arguments)
{
    return arguments.contains(QStringLiteral("/loop_start"), Qt::CaseSensitive);
}

bool isLoopStart()
{
    return isLoopStart(QCoreApplication::arguments());
}

QString documentsFilePath(const QString& fileName)
{
    if (fileName.isEmpty())
        return QString();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QDir(folder).absoluteFilePath(fileName);
}
