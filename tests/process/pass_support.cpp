/*
 * Gives the process tests two scripted units, ways to run a pass to its end, and readers for the
 * report it leaves. A usual test serves a unit on the bench, calls runToEnd, then checks the
 * driver's `finished` record and the file at its reportPath. runToEnd returns only after the pass
 * has ended, so a test that must answer the sound question starts the driver itself and calls
 * playOperator in between. The units' values are compared literally in tests, so changing one here
 * changes what those expect.
 */
#include "tests/process/pass_support.h"

#include "runtime/ini_reader.h"
#include "tests/support/process_helpers.h"

#include <gtest/gtest.h>

#include <QFile>

namespace proctest {

// Tests append their own sections to this text, so it must end with a line break.
const QString kNewUnit = QStringLiteral(
    "[unit]\n"
    "cli_version=2\n"
    "board=ERA-GLONASS UNIT v2.1\n"
    "run_states=STARTING,DONE\n"
    "self_test_polls=2\n"
    "current_angle=12\n"
    "[gsm]\n"
    "imei=861234567890127\n"
    "iccid_slot1=89701000000000000011\n"
    "iccid_slot2=89701000000000000022\n"
    "[params]\n"
    "device.factory_number=123456789012\n"
    "vehicle.id=XTA21099000000777\n"
    "accelerometer.overthrow.enable=1\n"
    "accelerometer.overthrow.angle=60\n"
    "vehicle.number_of_passengers=5\n"
    "accelerometer.position_3d.is_ready=1\n"
    "accelerometer.position_3d.quaternion_1_0=0.5\n"
    "accelerometer.position_3d.quaternion_1_1=0.25\n"
    "accelerometer.position_3d.quaternion_1_2=0.125\n"
    "vehicle.type=3\n"
    "vehicle.fuel_type=2\n"
    "vehicle.manufacturer=LADA\n"
    "vehicle.model=NIVA\n"
    "device.user_custom_data_1=lot 7\n"
    "ndtp_1.protocol_type=NDTP\n"
    "ndtp_2.protocol_type=\n"
    "ndtp_1.tracker.nd_send.enable=1\n"
    "ndtp_1.tracker.connect.by_tm_h=0\n");

// The counterpart for cli_version 1, where the same facts go by other names: eCall_VIN here is
// vehicle.id in kNewUnit.
const QString kOldUnit = QStringLiteral(
    "[unit]\n"
    "cli_version=1\n"
    "board=ERA-GLONASS UNIT v1.0\n"
    "[gsm]\n"
    "iccid_slot2=89701000000000000033\n"
    "[params]\n"
    "factory_number=123456789000\n"
    "eCall_VIN=XTA21099000000111\n"
    "is_overthrow_sens_on=0\n"
    "overthrow_angle_val=30\n"
    "eCall_num_passenger=2\n"
    "qrtrn_en=0\n"
    "eCall_vehicletype=1\n"
    "eCall_storage=1\n");

QVariant reportValue(const QString& path, const QString& key)
{
    // Read as the file is now: passes rewrite one report path in place.
    return inireader::cIniReader(path, "Windows-1251").value(key);
}

// A missing report and one without keys both give an empty map.
QMap<QString, QString> reportKeys(const QString& path)
{
    QMap<QString, QString> keys;
    if (path.isEmpty() || !QFile::exists(path))
        return keys;
    const inireader::cIniReader ini(path, "Windows-1251");
    for (const QString& key : ini.allKeys())
        keys.insert(key, ini.value(key).toString());
    return keys;
}

// Makes an input that is good but for its size, exactly one byte over kMaxFileSize. If the file
// cannot be reopened, the path comes back with the input unpadded.
QString writeOversizedInput(const QString& path, const QVariantMap& values)
{
    cRunDriver::writeInput(path, values);
    QFile file(path);
    if (!file.open(QIODevice::Append))
        return path;
    // A line starting with ";" is a comment in an INI file, so the padding adds no keys. Each line
    // is 1024 bytes with its break.
    QByteArray line(1023, ';');
    line += '\n';
    while (file.size() + line.size() <= inireader::cIniReader::kMaxFileSize)
        file.write(line);
    // The loop stops with 0 to 1023 bytes left to the limit; with 500 left, this writes 501.
    file.write(QByteArray(int(inireader::cIniReader::kMaxFileSize + 1 - file.size()), ';'));
    return path;
}

void expectInputRefused(const cRunDriver& driver, const QString& description)
{
    ASSERT_EQ(driver.finished.count(), 1);
    EXPECT_FALSE(driver.finished.at(0).at(0).toBool());
    const QString report = driver.reportPath();
    EXPECT_EQ(reportValue(report, QStringLiteral("RESULTS/ResultCode")).toInt(), 1);
    EXPECT_EQ(reportValue(report, QStringLiteral("RESULTS/TestNum")).toInt(), 1);
    EXPECT_EQ(reportValue(report, QStringLiteral("RESULTS/ResultDescription")).toString(), description);
}

// Measured against kNewUnit, id 0 turns nd_send.enable from 1 to 0, and id 1 leaves it at 1 but
// moves by_tm_h from 0 to 24, so each choice leaves its own trace.
bool writeCmdParamXml(const cUnitBench& bench)
{
    QFile file(bench.programFolder() + QStringLiteral("/etc/cmd_param.xml"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("<cmd_params>\n"
               " <cmd_param id=\"0\"><param id=\"ndtp_1.tracker.nd_send.enable\">0</param></cmd_param>\n"
               " <cmd_param id=\"1\"><param id=\"ndtp_1.tracker.nd_send.enable\">1</param>"
               "<param id=\"ndtp_1.tracker.connect.by_tm_h\">24</param></cmd_param>\n"
               "</cmd_params>\n");
    return true;
}

// Plays the operator through one sound test: Start, then the verdict.
bool playOperator(cRunDriver& driver, bool verdict)
{
    if (!driver.waitForEvent(QStringLiteral("ask ")))
        return false;
    driver.pressStart();
    // A verdict given before this event would not count, and the pass would go on waiting.
    if (!driver.waitForEvent(QStringLiteral("soundTestStarted true")))
        return false;
    driver.giveVerdict(verdict);
    return true;
}

// True means only that the pass started and finished, not that it succeeded. `input` is a copy, so
// the added output path never reaches the caller's map.
bool runToEnd(cUnitBench& bench, cRunDriver& driver, QVariantMap input)
{
    if (!input.contains(QStringLiteral("OUTPUT/OutFilePath")))
        input.insert(QStringLiteral("OUTPUT/OutFilePath"), bench.workFile(QStringLiteral("result.ini")));
    const QString path = cRunDriver::writeInput(bench.workFile(QStringLiteral("input.ini")), input);
    // Drivers are reused for several passes; clearing before the start keeps `finished` to this
    // pass alone.
    driver.clearRecord();
    return driver.start(path) && driver.waitFinished();
}

} // namespace proctest
