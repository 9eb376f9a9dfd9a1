#pragma once
// Files that an installation keeps beside the program's folder (its parent's
// "etc" and "res" folders): their paths, and icons loaded from "res".
#include <QCoreApplication>
#include <QIcon>
#include <QString>

// The absolute path of `fileName` inside the folder `folderName` that lies
// beside `programFolder` (the program folder's parent, then that folder).
// Empty when the name is empty or either step fails; the file itself need
// not exist.
QString siblingFolderPath(const QString& fileName, const QString& folderName,
                          const QString& programFolder = QCoreApplication::applicationDirPath());

// A null icon for an empty name, else the icon of `fileName` in the "res"
// folder beside the program's folder (an icon without images when the file
// is missing).
QIcon resourceIcon(const QString& fileName);
