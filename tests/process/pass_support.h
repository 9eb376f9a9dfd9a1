#pragma once
// Pieces the pass tests share: the scenarios of a new-firmware and an
// old-firmware unit, report reading, the operator's part of a sound test,
// and one run from input to its close.
#include "tests/process/run_driver.h"
#include "tests/process/unit_bench.h"

#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace proctest {

extern const QString kNewUnit;
extern const QString kOldUnit;

QVariant reportValue(const QString& path, const QString& key);
// Every key of a report file, "GROUP/Key" -> text; empty when there is no file.
QMap<QString, QString> reportKeys(const QString& path);
// The run sent one processFinished, false, for a report of a pass refused at
// its input: code 1, step 1 and `description`.
void expectInputRefused(const cRunDriver& driver, const QString& description);
// The program folder's "etc/cmd_param.xml" with the parameter sets 0 and 1.
bool writeCmdParamXml(const cUnitBench& bench);
// Waits for the question, presses Start, waits for the start, gives the verdict.
bool playOperator(cRunDriver& driver, bool verdict);
// Writes `values` as an input file, then comment lines until the file is one
// byte larger than the INI reader reads; returns the path.
QString writeOversizedInput(const QString& path, const QVariantMap& values);
// Writes `input` (plus the report path "result.ini" in the bench's home
// unless given), starts the run and waits for its close.
bool runToEnd(cUnitBench& bench, cRunDriver& driver, QVariantMap input);

} // namespace proctest
