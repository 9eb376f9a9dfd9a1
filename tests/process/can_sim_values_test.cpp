// What the CAN road reports of the SIM cards and the IMEI: only values the
// unit gave, whole and read. A value that never becomes ready, or an IMEI
// damaged on the way, leaves its report key empty; and the ICCID format
// reader, which no pass calls, against the ECU.
#include "tests/process/can/can_bench.h"
#include "tests/process/can_pass_support.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <QTextCodec>

#include <functional>

// Reaches the readers of a connected run without a pass around them.
class cProcessCanProbe {
public:
    explicit cProcessCanProbe(cProcess& process)
        : m_process(process)
    {
    }
    bool connect()
    {
        bool stop = false;
        return m_process.connectDevice(&stop);
    }
    void disconnect() { m_process.disconnectDevice(); }
    void setAdapter(const QString& adapter) { m_process.m_adapterStr = adapter; }
    bool iccidFormat(QString& error) { return m_process.getICCIDFormat(error); }
    sProcessSettings::sGSMInfo::eICCIDFormat format() const { return m_process.m_settings.iccidFormat; }
    void setFormat(sProcessSettings::sGSMInfo::eICCIDFormat format) { m_process.m_settings.iccidFormat = format; }
    bool readImei(QString& error) { return m_process.getIMEICAN(error); }
    bool readEraIccid(QString& error)
    {
        return m_process.getICCIDCAN(cProcess::ICCID_ERA, sProcessSettings::sGSMInfo::HEX, error);
    }
    QString imei() const { return m_process.m_imei; }
    // The read-back of `value` written by name as a configuring pass keeps
    // it after the write; the description of the failed step when it fails.
    bool readBackByName(const QString& name, const QString& value, QString& description)
    {
        m_process.m_canWrites.clear();
        m_process.m_canWrites.append({name, 0, value.toLocal8Bit(), name, 2});
        cProcess::sPass pass;
        const bool held = m_process.checkWrittenCan(pass);
        description = m_process.m_resultDescription;
        return held;
    }
    QString iccid() const { return m_process.m_iccid; }

private:
    cProcess& m_process;
};

namespace {

using proctest::cRunDriver;
using proctest::cUnitBench;
using proctest::eRoad;
using proctest::sPassOutcome;
using zantor::test::CanBench;
using zantor::test::LogCapture;
using Format = sProcessSettings::sGSMInfo::eICCIDFormat;

// 861234567890127 as the ECU keeps it, and the same number with one bit
// flipped on the way (861234567890125, whose check digit fails; not every
// flip does).
const simecu::Bytes kImeiBytes {0x00, 0x03, 0x0F, 0x49, 0xCC, 0x7C, 0xC4, 0xCF};
const simecu::Bytes kImeiBitFlipped {0x00, 0x03, 0x0F, 0x49, 0xCC, 0x7C, 0xC4, 0xCD};

struct sImeiCase {
    const char* name;
    const char* runType;
    simecu::Bytes data;
    QString reported;
    const char* error; // the reader's error text; null when read
};

// Whatever the IMEI answer, the pass goes on and ends well; only an IMEI
// read whole reaches the report, a failed read is logged.
TEST(CanImei, OnlyAnImeiReadWholeReachesTheReport)
{
    const std::vector<sImeiCase> table = {
        {"Read", "READ_PARAMS", kImeiBytes, proctest::kCanUnitImei, nullptr},
        {"OneBitFlipped", "READ_PARAMS", kImeiBitFlipped, QString(), "Failed to request IMEI, incorrect value"},
        {"OneBitFlippedConfiguring", "TEST_AND_CFG", kImeiBitFlipped, QString(),
         "Failed to request IMEI, incorrect value"},
        {"TwentyDigits", "READ_PARAMS", simecu::Bytes(8, 0xFF), QString(), "Failed to request IMEI, incorrect value"},
        {"SevenBytes", "READ_PARAMS", simecu::Bytes(kImeiBytes.begin() + 1, kImeiBytes.end()), QString(),
         "Failed to request IMEI, incorrect size"},
        // All zeros, as a module whose IMEI was never written answers: read
        // again until the read's time runs out, and never reported.
        {"NeverReady", "READ_PARAMS", simecu::Bytes(8, 0), QString(), "Failed to request IMEI, timeout"},
        {"NeverWrittenConfiguring", "TEST_AND_CFG", simecu::Bytes(8, 0), QString(), "Failed to request IMEI, timeout"},
    };
    for (const sImeiCase& row : table) {
        SCOPED_TRACE(row.name);
        cUnitBench bench(eRoad::Plain);
        simecu::sScenario scenario = proctest::ecuScenario(bench, simecu::eAddressing::Bit11);
        scenario.data[0xFD06] = row.data;
        CanBench can(scenario);
        ASSERT_TRUE(can.isValid());
        proctest::writeCanSettings(bench);
        const sPassOutcome outcome = proctest::runPass(bench, QString::fromLatin1(row.runType), 0.01);
        ASSERT_TRUE(outcome.closed) << outcome.log.toStdString();
        EXPECT_TRUE(outcome.finishedOk) << outcome.report.value("RESULTS/ResultDescription").toStdString();
        EXPECT_EQ(outcome.report.value("TELEMATICS/IMEI"), row.reported);
        if (row.error) {
            EXPECT_TRUE(outcome.log.contains(QStringLiteral("Error reading IMEI: \"%1\"").arg(row.error)))
                << outcome.log.toStdString();
        } else {
            EXPECT_FALSE(outcome.log.contains(QStringLiteral("Error reading IMEI:")));
        }
    }
}

struct sIccidCase {
    const char* name;
    uint16_t identifier;
    const char* description;
    QMap<QString, QString> reported;
};

// A SIM whose ICCID stays "not ready" fails the pass after the read's limit,
// and its report key is empty rather than a number made of the zero.
TEST(CanIccid, SimNeverReadyLeavesItsKeyEmptyInTheFailedReport)
{
    const std::vector<sIccidCase> table = {
        {"Era", 0xFD03, "Failed to request ICCID, timeout", {{"ICCID/ICCID", ""}}},
        {"Telematics",
         0xFD05,
         "Failed to request ICCID_TLM, timeout",
         {{"ICCID/ICCID", "89701000000000000022"}, {"TELEMATICS/MTSICCID", ""}, {"TELEMATICS/TICCID", ""}}},
    };
    for (const sIccidCase& row : table) {
        SCOPED_TRACE(row.name);
        cUnitBench bench(eRoad::Plain);
        simecu::sScenario scenario = proctest::ecuScenario(bench, simecu::eAddressing::Bit11);
        scenario.data[row.identifier] = simecu::Bytes(8, 0);
        CanBench can(scenario);
        ASSERT_TRUE(can.isValid());
        proctest::writeCanSettings(bench);
        const sPassOutcome outcome = proctest::runPass(bench, QStringLiteral("READ_PARAMS"), 0.01);
        ASSERT_TRUE(outcome.closed) << outcome.log.toStdString();
        EXPECT_FALSE(outcome.finishedOk);
        EXPECT_EQ(outcome.report.value("RESULTS/ResultDescription"), row.description);
        for (auto it = row.reported.begin(); it != row.reported.end(); ++it)
            EXPECT_EQ(outcome.report.value(it.key()), it.value()) << it.key().toStdString();
        // Nothing the unit did not give: no number begins with the 8 put in front.
        EXPECT_FALSE(outcome.report.values().contains(QStringLiteral("800000000")));
    }
}

// A run connected to an ECU whose scenario `change` makes, for the readers
// no pass calls as a whole.
class CanReaders : public ::testing::Test {
protected:
    void connectTo(const std::function<void(simecu::sScenario&)>& change)
    {
        // The bus of an earlier connection goes first: a bench puts back
        // the bus port it found when it ends.
        disconnect();
        simecu::sScenario scenario = proctest::ecuScenario(m_bench, simecu::eAddressing::Bit11);
        change(scenario);
        m_can = std::make_unique<CanBench>(scenario);
        ASSERT_TRUE(m_can->isValid());
        proctest::writeCanSettings(m_bench);
        m_driver = std::make_unique<cRunDriver>(m_bench.arguments(), m_bench.programFolder(), proctest::kCanScale);
        m_driver->process().setInputFile(cRunDriver::writeInput(
            m_bench.workFile(QStringLiteral("input.ini")), proctest::canInputFor(QStringLiteral("READ_PARAMS"))));
        m_probe = std::make_unique<cProcessCanProbe>(m_driver->process());
        ASSERT_TRUE(m_probe->connect());
        // The connection's probe keeps its own scale; the readers' 300 s
        // limit runs shorter.
        m_driver->process().clock().setScale(0.005);
    }
    void disconnect()
    {
        if (m_probe)
            m_probe->disconnect();
        m_probe.reset();
        m_driver.reset();
        m_can.reset();
    }
    void TearDown() override { disconnect(); }

    cUnitBench m_bench {eRoad::Plain};
    std::unique_ptr<CanBench> m_can;
    std::unique_ptr<cRunDriver> m_driver;
    std::unique_ptr<cProcessCanProbe> m_probe;
};

// A value that never becomes ready is not stored: the member stays empty
// after the failed read.
TEST_F(CanReaders, ValueNeverReadyIsNotStored)
{
    connectTo([](simecu::sScenario& s) {
        s.data[0xFD03] = simecu::Bytes(8, 0);
        s.data[0xFD06] = simecu::Bytes(8, 0);
    });
    QString error;
    EXPECT_FALSE(m_probe->readImei(error));
    EXPECT_EQ(error, "Failed to request IMEI, timeout");
    EXPECT_EQ(m_probe->imei(), "");
    EXPECT_FALSE(m_probe->readEraIccid(error));
    EXPECT_EQ(error, "Failed to request ICCID, timeout");
    EXPECT_EQ(m_probe->iccid(), "");
}

struct sFormatCase {
    const char* name;
    const char* value; // the unit's parameter; null: the unit has none
    Format before;
    bool result;
    Format after;
    const char* error; // null: not looked at
    QtMsgType logType;
    const char* log;
};

TEST_F(CanReaders, IccidFormatIsReadFromTheUnitsParameter)
{
    const std::vector<sFormatCase> table = {
        {"Hex", "0", Format::ASCII, true, Format::HEX, nullptr, QtDebugMsg, "ICCID format: HEX"},
        {"Ascii", "1", Format::HEX, true, Format::ASCII, nullptr, QtDebugMsg, "ICCID format: ASCII"},
        {"Two", "2", Format::ASCII, false, Format::ASCII, "Incorrect ICCID value, 0 or 1 expected, got: 2", QtDebugMsg,
         nullptr},
        {"NotANumber", "x1", Format::ASCII, false, Format::ASCII, "Incorrect ICCID format", QtDebugMsg, nullptr},
        {"Empty", "", Format::ASCII, false, Format::ASCII, "Incorrect ICCID format", QtDebugMsg, nullptr},
        {"Missing", nullptr, Format::ASCII, false, Format::HEX, nullptr, QtWarningMsg,
         "Failed to get ICCID format, assuming HEX"},
    };
    const std::string name = "vehicle_bus_1.uds.data.icc_id.format";
    // Each row's unit holds its own value of the parameter.
    for (const sFormatCase& row : table) {
        SCOPED_TRACE(row.name);
        connectTo([&](simecu::sScenario& s) {
            if (row.value)
                s.params[name] = row.value;
            else
                s.params.erase(name);
        });
        LogCapture log;
        m_probe->setFormat(row.before);
        QString error;
        EXPECT_EQ(m_probe->iccidFormat(error), row.result);
        EXPECT_EQ(m_probe->format(), row.after);
        if (row.error) {
            EXPECT_EQ(error, row.error);
        }
        EXPECT_TRUE(log.contains(QStringLiteral("Requesting ICCID format...")));
        if (row.log) {
            EXPECT_TRUE(log.contains(row.logType, QString::fromLatin1(row.log))) << log.dump().toStdString();
        }
    }
}

// A value written by name went out in the local code page (Windows-1251 on
// the line's machines) and the unit read by name gives back what it keeps,
// which the reader decodes as UTF-8: the read-back compares what went out
// with what came back, whichever form the unit keeps it in.
TEST_F(CanReaders, AValueWrittenByNameIsComparedInTheFormItWentOut)
{
    struct sLocale {
        QTextCodec* const before = QTextCodec::codecForLocale();
        sLocale() { QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1251")); }
        ~sLocale() { QTextCodec::setCodecForLocale(before); }
    } windows;
    const QString cyrillic = QString::fromUtf8("\xd0\x9b\xd0\xb0\xd0\xb4\xd0\xb0 \xd0\x9d\xd0\xb8\xd0\xb2\xd0\xb0");
    const struct {
        const char* what;
        QString written;
        QByteArray kept; // what the unit holds and answers
        bool held;
    } table[] = {
        {"the bytes as they went out", cyrillic, cyrillic.toLocal8Bit(), true},
        {"the text as UTF-8", cyrillic, cyrillic.toUtf8(), true},
        {"plain text", QStringLiteral("internet"), QByteArrayLiteral("internet"), true},
        {"another value", cyrillic, QStringLiteral("internet").toLocal8Bit(), false},
    };
    const std::string name = "user.extra";
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        connectTo([&](simecu::sScenario& s) { s.params[name] = row.kept.toStdString(); });
        QString description;
        EXPECT_EQ(m_probe->readBackByName(QString::fromStdString(name), row.written, description), row.held);
        if (!row.held) {
            EXPECT_EQ(description, "user.extra written to device and user.extra read from device are different");
        }
    }
}

TEST(CanReadersUsb, IccidFormatIsNotAskedOnTheUsbRoad)
{
    cUnitBench bench(eRoad::Plain);
    bench.writeSettings();
    cRunDriver driver(bench.arguments(), bench.programFolder());
    cProcessCanProbe probe(driver.process());
    probe.setAdapter(QStringLiteral("USB"));
    probe.setFormat(Format::ASCII);
    LogCapture log;
    QString error;
    EXPECT_FALSE(probe.iccidFormat(error));
    EXPECT_EQ(error, "ICCID format requests are not supported in USB mode");
    EXPECT_EQ(probe.format(), Format::ASCII);
    EXPECT_TRUE(log.contains(QStringLiteral("Requesting ICCID format...")));
}

} // namespace
