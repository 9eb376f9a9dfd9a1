// The ECU program on its own: it hosts the bus its scenario names and
// answers the tool there with the scenario's data.
#include "process/can/can_link.h"
#include "sim/ecu/ecu_scenario.h"
#include "sim/ecu/uds_responder.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_paths.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Runs the ECU as a separate process and talks to it through the tool's own link, so the scenario
// file, the bus hosting and the printed port are tested together.
TEST(UnitEcu, HostsTheBusAndAnswersFromItsScenario)
{
    zantor::test::TempHome home;
    QTemporaryDir dir;
    const QString scenario = dir.filePath(QStringLiteral("ecu.ini"));
    QFile file(scenario);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[bus]\nhost=true\n[ecu]\naddressing=11bit\n[params]\ndevice.factory_number=4711\n"
               "[dtc]\nrecords=9A600008\n");
    file.close();

    QProcess ecu;
    ecu.start(zantor::test::binDir() + QStringLiteral("/unitecu"), {scenario});
    ASSERT_TRUE(ecu.waitForStarted());
    // A started process is not yet a ready bus. The port is known only once the program prints its
    // line, so the test waits for output, for up to 10 seconds.
    ASSERT_TRUE(ecu.waitForReadyRead(10000));
    const QByteArray line = ecu.readLine().trimmed();
    ASSERT_TRUE(line.startsWith("CANBUS PORT ")) << line.constData();
    // "CANBUS PORT " is 12 characters long, so mid(12) leaves just the number. The variable must
    // be set before connectDevice() for the link to find this bus.
    zantor::test::ScopedEnv port("ZANTOR_CANBUS_PORT", line.mid(12));

    cCanLink link;
    cCanLink::sConfig config;
    config.adapterStr = QStringLiteral("CMNSI632");
    link.setConfig(config);
    ASSERT_EQ(link.connectDevice(), cCanLink::eConnectResult::Connected);
    QString value, error;
    EXPECT_TRUE(link.getParam(QStringLiteral("device.factory_number"), value, error));
    EXPECT_EQ(value, QStringLiteral("4711"));
    bool ok = false;
    // The positive answer to service 0x19 starts with 0x59, which is 0x19 + 0x40, and ends with
    // the record 9A600008 from the [dtc] section.
    EXPECT_EQ(link.makeRequest(link.request(QByteArray::fromHex("1902FF")), &ok, 5000).toHex(), QByteArray("5902099a600008"));
    EXPECT_TRUE(ok);
    // The link leaves first because the ECU process hosts the bus they share.
    link.disconnectDevice();

    ecu.terminate();
    // terminate() only asks the program to stop; it has to end within 5 seconds and return 0, so a
    // stop on request counts as a normal exit.
    EXPECT_TRUE(ecu.waitForFinished(5000));
    EXPECT_EQ(ecu.exitCode(), 0);
}

TEST(UnitEcu, ScenarioWithAWrongValueIsRefused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.ini"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[ecu]\naddressing=canfd\n");
    file.close();
    // Starts as true so that the check below passes only if loadScenario() itself sets it to
    // false.
    bool ok = true;
    std::string error;
    simecu::loadScenario(path.toStdString(), &ok, &error);
    EXPECT_FALSE(ok);
    // The message has to name the offending key, so that a user can find the wrong line in the
    // scenario.
    EXPECT_NE(error.find("addressing"), std::string::npos);
    // A file that does not exist is an error too and does not quietly yield a default scenario.
    // Only ok is checked, as error may still hold the earlier text.
    simecu::loadScenario(dir.filePath(QStringLiteral("none.ini")).toStdString(), &ok, &error);
    EXPECT_FALSE(ok);
}

// A refusal reads service_identifier=code*times, with service, identifier and code in hex. The
// test covers parsing first and then how the responder spends a counted refusal.
TEST(UnitEcu, RefusalsAreReadAndAWrongOneIsRefused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("refuse.ini"));
    // Each call truncates the same file, so a scenario holds just the one refusal passed in.
    const auto load = [&](const QByteArray& refusal, bool* ok) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[refuse]\n" + refusal + "\n");
        file.close();
        std::string error;
        return simecu::loadScenario(path.toStdString(), ok, &error);
    };
    bool ok = false;
    // This splits into service 0x2E, identifier 0xF190, code 0x7F and 8 times.
    simecu::sScenario s = load("2E_F190=7F*8", &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(s.refusals.size(), 1u);
    EXPECT_EQ(s.refusals[0].service, 0x2E);
    EXPECT_EQ(s.refusals[0].identifier, 0xF190);
    EXPECT_EQ(s.refusals[0].code, 0x7F);
    EXPECT_EQ(s.refusals[0].times, 8);
    s = load("11=garbled", &ok);
    ASSERT_TRUE(ok);
    // With no identifier and no count in the line, both fields are -1.
    EXPECT_EQ(s.refusals[0].identifier, -1);
    EXPECT_EQ(s.refusals[0].code, simecu::sScenario::kGarbled);
    EXPECT_EQ(s.refusals[0].times, -1);
    // In order: a count of zero, a word that is no code, a service that is not hex, two
    // identifiers, and two counts.
    for (const char* wrong : {"2E_F190=7F*0", "2E_F190=maybe", "XY=22", "2E_F190_1=22", "2E=22*2*3"}) {
        load(wrong, &ok);
        EXPECT_FALSE(ok) << wrong;
    }

    // The responder uses a counted refusal up and then answers as before.
    simecu::sScenario scenario = simecu::defaultScenario();
    scenario.refusals.push_back({0x22, 0xF190, 0x31, 2});
    simecu::cUdsResponder responder(scenario);
    const simecu::Bytes read {0x22, 0xF1, 0x90};
    EXPECT_EQ(responder.answer(read), std::vector<simecu::Bytes>({{0x7F, 0x22, 0x31}}));
    // A read of another identifier in between is answered with 0x62 (0x22 + 0x40) and does not use
    // up the count. The next read of F190 is therefore still the second refusal, and the one after
    // it succeeds.
    EXPECT_EQ(responder.answer({0x22, 0xFD, 0x03}).at(0).at(0), 0x62);
    EXPECT_EQ(responder.answer(read), std::vector<simecu::Bytes>({{0x7F, 0x22, 0x31}}));
    EXPECT_EQ(responder.answer(read).at(0).at(0), 0x62);
}

} // namespace

namespace {

// Answers held back from reads by name: the first read of each name, or
// with lateEveryRead every read, repeats included; other requests at once.
TEST(UnitEcu, LateReadsByNameAreReadFromTheScenario)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("late.ini"));
    const simecu::Bytes read {0x22, 0xFD, 0x0F, 0x01, 'a'};
    // A read by identifier, which must not be delayed in any row.
    const simecu::Bytes other {0x22, 0xF1, 0x90};
    const struct {
        const char* ecu;
        std::vector<int> lateness; // of three reads of the same name
    } table[] = {
        {"lateByNameMs=450\n", {450, 0, 0}},
        {"lateByNameMs=450\nlateEveryRead=true\n", {450, 450, 450}},
        {"", {0, 0, 0}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.ecu);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("[ecu]\n") + row.ecu);
        file.close();
        bool ok = false;
        std::string error;
        const simecu::sScenario scenario = simecu::loadScenario(path.toStdString(), &ok, &error);
        ASSERT_TRUE(ok) << error;
        // The responder remembers which names were read, so each row needs a new one for its first
        // read to count as first.
        simecu::cUdsResponder responder(scenario);
        std::vector<int> lateness;
        for (int i = 0; i < 3; ++i)
            lateness.push_back(responder.lateMs(read));
        EXPECT_EQ(lateness, row.lateness);
        // Asked after the three reads by name, so even the row that delays every such read must
        // leave other requests at 0.
        EXPECT_EQ(responder.lateMs(other), 0);
    }
}

} // namespace
