/*
 * Builds paths by walking from the program's folder with QDir, whose steps fail on a folder that
 * does not exist; resourceIcon uses the same walk.
 */
#include "gui/sibling_paths.h"

#include <QDir>

QString siblingFolderPath(const QString& fileName, const QString& folderName, const QString& programFolder)
{
    if (fileName.isEmpty() || programFolder.isEmpty())
        return QString();
    QDir dir(programFolder);
    if (!dir.cdUp() || !dir.cd(folderName))
        return QString();
    return dir.absoluteFilePath(fileName);
}

QIcon resourceIcon(const QString& fileName)
{
    if (fileName.isEmpty())
        return QIcon();
    return QIcon(siblingFolderPath(fileName, QStringLiteral("res")));
}
