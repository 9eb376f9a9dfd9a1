#pragma once
// Small pieces the run shares with the operator interface: the "/loop_start"
// switch and the documents-folder path of the default report; the run's
// counters; the CAN road's shared texts come with process/can/can_texts.h.
#include "process/can/can_texts.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// True when "/loop_start" is one whole argument (case-sensitive) of `arguments`.
bool isLoopStart(const QStringList& arguments);
// The same over the program's own argument list.
bool isLoopStart();

// Adds one to a run's counter; it stays at its largest value rather than
// wrap, since a loop run may go on for days.
void countUp(int& counter);

// The absolute path of `fileName` in the user's documents folder; empty for an
// empty name.
QString documentsFilePath(const QString& fileName);
