// Whole passes on the plain USB road against a unit that prints console
// lines holding the words of a status ("[NVR] NVR: OK.", "[GSM] registration
// OK.", "[DTC] NO_FAILS since boot") before, inside and after its answer:
// a check, a save, a trouble-code read or an empty value never passes on
// such a line, and the unit's own answer still counts wherever the line is.
#include "tests/process/pass_outcome.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using At = sim::cUnitCli::eConsoleAt;
using proctest::cRunDriver;
using proctest::cUnitBench;
using proctest::eRoad;
using proctest::kNewUnit;
using proctest::reportValue;
using zantor::test::LogCapture;

const QString kOldDialect = QStringLiteral("[unit]\ncli_version=1\n");
const QString kEmptyVin = QString(kNewUnit).replace(QStringLiteral("vehicle.id=XTA21099000000777\n"),
                                                    QStringLiteral("vehicle.id=\n"));
const QString kCodeHeld = QStringLiteral("[unit]\ntrouble_codes=9A600009\n");
const QString kSaveRefused = QStringLiteral("[unit]\nsave=fail\n");

// A configuring pass that writes the roll-over angle 45.
const QVariantMap kConfigure {{"INPUT/RunType", "TEST_AND_CFG"}, {"INPUT/OverthrowAngle", 45}};
const QVariantMap kRead {{"INPUT/RunType", "READ_PARAMS"}};

// The unit answers the angle's write but keeps the value it held (60).
void angleKept(sim::cUnitCli& unit, bool oldDialect)
{
    unit.setRawAnswer(QStringLiteral("PARAMETER SET accelerometer.overthrow.angle 45"),
                      oldDialect ? QByteArrayLiteral("OK.") : QByteArrayLiteral("NVR: OK."));
}

const char kAngleDiffers[] =
    "accelerometer.overthrow.angle written to device and accelerometer.overthrow.angle read from device are different";

struct sRow {
    const char* name;
    QString unit;
    // The console line, where it stands, and the requests it joins.
    const char* line;
    At at;
    const char* prefix;
    std::function<void(sim::cUnitCli&)> setup;
    QVariantMap input;
    // The outcome: code 0 is a pass that succeeded.
    int code;
    int step;
    const char* description;
    // A report value the pass must hold (null: none checked).
    const char* key;
    const char* value;
};

void PrintTo(const sRow& row, std::ostream* out)
{
    *out << row.name;
}

const sRow kRows[] = {
    // An empty value beside a console line: two lines, the read fails, in
    // either order; behind the status the line is no part of the value.
    {"EmptyVinLineBefore", kEmptyVin, "[GNSS] fix lost", At::AfterEcho, "PARAMETER GET vehicle.id", {}, kRead, 6, 8,
     "Failed to read VIN", nullptr, nullptr},
    {"EmptyVinLineBetween", kEmptyVin, "[GNSS] fix lost", At::AfterFirstLine, "PARAMETER GET vehicle.id", {}, kRead,
     6, 8, "Failed to read VIN", nullptr, nullptr},
    {"EmptyVinStatusWordsBefore", kEmptyVin, "[NVR] NVR: OK.", At::AfterEcho, "PARAMETER GET vehicle.id", {}, kRead,
     6, 8, "Failed to read VIN", nullptr, nullptr},
    {"EmptyVinLineAfter", kEmptyVin, "[GNSS] fix lost", At::BeforePrompt, "PARAMETER GET vehicle.id", {}, kRead, 0, 0,
     "", "RESULTS/VINSaved", "Not set"},
    {"EmptyTrackerProtocolLineBefore", kNewUnit, "[GNSS] fix lost", At::AfterEcho,
     "PARAMETER GET ndtp_2.protocol_type", {}, kRead, 6, 8, "Failed to calculate cmd_param st.1", nullptr, nullptr},
    {"EmptyTrackerProtocolLineAfter", kNewUnit, "[GNSS] fix lost", At::BeforePrompt,
     "PARAMETER GET ndtp_2.protocol_type", {}, kRead, 0, 0, "", "RESULTS/cmd_param", "2"},
    // The old dialect's value stands between marks at the start of a line.
    {"OldDialectVinLineBefore", kNewUnit + kOldDialect,
     "[CFG] OK. Parameter getted: 'vehicle.id' = 'XTA00000000000999'.", At::AfterEcho, "PARAMETER GET vehicle.id", {},
     kRead, 0, 0, "", "RESULTS/VINSaved", "XTA21099000000777"},
    {"OldDialectVinLineAfter", kNewUnit + kOldDialect,
     "[CFG] OK. Parameter getted: 'vehicle.id' = 'XTA00000000000999'.", At::BeforePrompt, "PARAMETER GET vehicle.id",
     {}, kRead, 0, 0, "", "RESULTS/VINSaved", "XTA21099000000777"},

    // A console line holding NO_FAILS beside the list: the read proves
    // nothing; behind the status the code still counts.
    {"NoFailsLineBeforeTheList", kNewUnit + kCodeHeld, "[DTC] NO_FAILS since boot", At::AfterEcho,
     "SELF_TEST DTC GET", {}, kRead, 5, 4, "Failed to get DTC errors", nullptr, nullptr},
    {"NoFailsLineBetweenListAndStatus", kNewUnit + kCodeHeld, "[DTC] NO_FAILS since boot", At::AfterFirstLine,
     "SELF_TEST DTC GET", {}, kRead, 5, 4, "Failed to get DTC errors", nullptr, nullptr},
    {"NoFailsLineAfterTheStatus", kNewUnit + kCodeHeld, "[DTC] NO_FAILS since boot", At::BeforePrompt,
     "SELF_TEST DTC GET", {}, kRead, 5, 4, "DTC errors: mic_connection_failure", "RESULTS/DTCErrors",
     "mic_connection_failure"},
    {"OldDialectNoFailsLineBefore", kNewUnit + kCodeHeld + "cli_version=1\n", "[DTC] OK. CURRENT DTC: NO_FAILS.",
     At::AfterEcho, "SELF_TEST DTC GET", {}, kRead, 5, 4, "DTC errors: mic_connection_failure", "RESULTS/DTCErrors",
     "mic_connection_failure"},
    {"OldDialectNoFailsLineAfter", kNewUnit + kCodeHeld + "cli_version=1\n", "[DTC] OK. CURRENT DTC: NO_FAILS.",
     At::BeforePrompt, "SELF_TEST DTC GET", {}, kRead, 5, 4, "DTC errors: mic_connection_failure",
     "RESULTS/DTCErrors", "mic_connection_failure"},

    // The written-value check: the unit kept 60, the pass wrote 45.
    {"OldDialectCheckOkLineBefore", kNewUnit + kOldDialect, "[GSM] registration OK.", At::AfterEcho,
     "PARAMETER CHECK", [](sim::cUnitCli& unit) { angleKept(unit, true); }, kConfigure, 6, 2, kAngleDiffers, nullptr,
     nullptr},
    {"OldDialectCheckOkLineAfter", kNewUnit + kOldDialect, "[GSM] registration OK.", At::BeforePrompt,
     "PARAMETER CHECK", [](sim::cUnitCli& unit) { angleKept(unit, true); }, kConfigure, 6, 2, kAngleDiffers, nullptr,
     nullptr},
    {"NewDialectCheckStatusWordsBefore", kNewUnit, "[NVR] NVR: OK.", At::AfterEcho, "PARAMETER CHECK",
     [](sim::cUnitCli& unit) { angleKept(unit, false); }, kConfigure, 6, 2, kAngleDiffers, nullptr, nullptr},
    {"NewDialectCheckStatusWordsAfter", kNewUnit, "[NVR] NVR: OK.", At::BeforePrompt, "PARAMETER CHECK",
     [](sim::cUnitCli& unit) { angleKept(unit, false); }, kConfigure, 6, 2, kAngleDiffers, nullptr, nullptr},
    // A second status line that disagrees leaves the answer unknown.
    {"NewDialectCheckSecondStatusLine", kNewUnit, "NVR: OK.", At::BeforePrompt, "PARAMETER CHECK",
     [](sim::cUnitCli& unit) { angleKept(unit, false); }, kConfigure, 6, 2, kAngleDiffers, nullptr, nullptr},
    // The unit holds what was written: words of a refusal in a console
    // line change nothing.
    {"OldDialectCheckHeldErrorWordsBefore", kNewUnit + kOldDialect, "[GSM] ERROR. no network", At::AfterEcho,
     "PARAMETER CHECK", {}, kConfigure, 0, 0, "", "ROLLOVER/AngleStr", "ON, 45 deg."},
    {"NewDialectCheckHeldFailWordsAfter", kNewUnit, "[NVR] NVR: FAIL.", At::BeforePrompt, "PARAMETER CHECK", {},
     kConfigure, 0, 0, "", "ROLLOVER/AngleStr", "ON, 45 deg."},

    // The save the unit refused.
    {"NewDialectSaveStatusWordsBefore", kNewUnit + kSaveRefused, "[NVR] NVR: OK.", At::AfterEcho, "PARAMETER SAVE",
     {}, kConfigure, 3, 9, "Failed to save parameters", nullptr, nullptr},
    {"NewDialectSaveStatusWordsAfter", kNewUnit + kSaveRefused, "[NVR] NVR: OK.", At::BeforePrompt, "PARAMETER SAVE",
     {}, kConfigure, 3, 9, "Failed to save parameters", nullptr, nullptr},
    {"NewDialectSaveSecondStatusLine", kNewUnit + kSaveRefused, "NVR: OK.", At::AfterEcho, "PARAMETER SAVE", {},
     kConfigure, 3, 9, "Failed to save parameters", nullptr, nullptr},
    {"OldDialectSaveWordsBefore", kNewUnit + kSaveRefused + "cli_version=1\n", "[NVR] OK. Parameters are saved.",
     At::AfterEcho, "PARAMETER SAVE", {}, kConfigure, 3, 9, "Failed to save parameters", nullptr, nullptr},
    {"OldDialectSaveWordsAfter", kNewUnit + kSaveRefused + "cli_version=1\n", "[NVR] OK. Parameters are saved.",
     At::BeforePrompt, "PARAMETER SAVE", {}, kConfigure, 3, 9, "Failed to save parameters", nullptr, nullptr},
    // A save the unit made, a console line with a failure's words beside.
    {"NewDialectSavedFailWordsBefore", kNewUnit, "[NVR] NVR: FAIL.", At::AfterEcho, "PARAMETER SAVE", {}, kConfigure,
     0, 0, "", nullptr, nullptr},
    {"OldDialectSavedErrorWordsAfter", kNewUnit + kOldDialect, "[NVR] ERROR. Parameters are not saved.",
     At::BeforePrompt, "PARAMETER SAVE", {}, kConfigure, 0, 0, "", nullptr, nullptr},
};

class ConsoleLineWithStatusWords : public ::testing::TestWithParam<sRow> {};

TEST_P(ConsoleLineWithStatusWords, PassStandsOnTheUnitsOwnAnswer)
{
    const sRow& row = GetParam();
    cUnitBench bench(eRoad::Plain);
    ASSERT_TRUE(bench.serve(row.unit));
    bench.cli().setConsoleLine(QString::fromLatin1(row.line), row.at, QString::fromLatin1(row.prefix));
    if (row.setup)
        row.setup(bench.cli());
    bench.writeSettings({{"ZANTOR/RunSoundTest", 0}});
    LogCapture log;
    cRunDriver driver(bench.arguments(), bench.programFolder());
    ASSERT_TRUE(proctest::runToEnd(bench, driver, row.input)) << log.dump().toStdString();
    proctest::expectPassOutcome(driver, log, row.code, row.step, row.description);
    EXPECT_GE(bench.cli().consoleLinesPrinted(), 1);
    if (row.key) {
        EXPECT_EQ(reportValue(driver.reportPath(), row.key).toString().toStdString(), row.value);
    }
    const QMap<QString, QString> keys = proctest::reportKeys(driver.reportPath());
    for (auto it = keys.begin(); it != keys.end(); ++it)
        EXPECT_FALSE(it.value().contains(QLatin1Char('['))) << it.key().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Plain, ConsoleLineWithStatusWords, ::testing::ValuesIn(kRows),
    [](const ::testing::TestParamInfo<sRow>& info) { return std::string(info.param.name); });

} // namespace
