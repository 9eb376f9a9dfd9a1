#pragma once
// Developer aids for lists of in-memory files as they travel to a device
// plug-in: write each file's name, size and text into the log, or store the
// files on disk in a fresh time-stamped folder under the user's application
// data ("filedump/yyyy-MM-dd__hh-mm-ss/<sub-folder>/").
#include <QString>

#include "runtime/param_file.h"

// One debug message per node, in list order; an empty list logs nothing.
void logFileData(const param_file_t* files);

// Writes every node of the list into the dump folder under its name with
// path separators and other characters not allowed in file names replaced;
// true when all were written. A sub-folder whose ".." steps climb out of the
// dated folder is refused (false, nothing written).
bool dumpFileData(const param_file_t* files, const QString& subFolder);
