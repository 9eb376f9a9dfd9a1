/*
 * Argument, counter and path helpers that keep no state of their own.
 */
#include "process/run_helpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <limits>

bool isLoopStart(const QStringList& arguments)
{
    return arguments.contains(QStringLiteral("/loop_start"), Qt::CaseSensitive);
}

bool isLoopStart()
{
    return isLoopStart(QCoreApplication::arguments());
}

void countUp(int& counter)
{
    // Checked before adding, because signed overflow is undefined behaviour.
    if (counter < std::numeric_limits<int>::max())
        ++counter;
}

QString documentsFilePath(const QString& fileName)
{
    // Without this, an empty name would yield the documents folder itself.
    if (fileName.isEmpty())
        return QString();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QDir(folder).absoluteFilePath(fileName);
}
