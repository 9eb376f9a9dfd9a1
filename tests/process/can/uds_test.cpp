// UDS services against the simulated ECU: security access in its three key
// modes with test constants, refusals, seeds of zero and short seeds,
// missing constants, and parameters by name with their size limits.
#include "process/can/can_link.h"
#include "process/can/can_texts.h"
#include "process/can/security_keys.h"
#include "sim/ecu/ecu_keys.h"
#include "tests/process/can/can_bench.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <QSettings>
#include <gtest/gtest.h>

namespace {

using zantor::test::CanBench;
using zantor::test::LogCapture;

// Test constants shared by the tool's settings and the ECU's scenario.
const char* const kSettings[][2] = {
    {"Mode1Mask", "C3A5"},           {"Mode1StartValue", "1D2B"},      {"Mode1FirstSelectorBit", "B"},
    {"Mode1FirstSetValue", "8E47"},  {"Mode1FirstClearValue", "39D1"}, {"Mode1SecondSelectorBit", "5"},
    {"Mode1SecondSetValue", "6AF3"}, {"Mode1SecondClearValue", "D27C"}, {"Mode2Mask", "5A3C96E1"},
    {"Mode3Key", "0F1E2D3C4B5A69788796A5B4C3D2E1F0"},
};

// Mirrors kSettings as numbers for the ECU side; a change in one table must be made in the other,
// or the tool and the ECU compute different keys.
simecu::sSecurityConstants ecuConstants()
{
    simecu::sSecurityConstants c;
    c.mode1Mask = 0xC3A5;
    c.mode1Start = 0x1D2B;
    // The settings hold this selector as hex text, so "B" there is 11 here.
    c.mode1FirstSelectorBit = 11;
    c.mode1FirstSetValue = 0x8E47;
    c.mode1FirstClearValue = 0x39D1;
    c.mode1SecondSelectorBit = 5;
    c.mode1SecondSetValue = 0x6AF3;
    c.mode1SecondClearValue = 0xD27C;
    c.mode2Mask = 0x5A3C96E1;
    // Index 9 is the Mode3Key row, the last of kSettings. A row inserted before it would shift the
    // index and hand the ECU another constant as its key.
    const QByteArray key = QByteArray::fromHex(kSettings[9][1]);
    c.mode3Key.assign(key.begin(), key.end());
    return c;
}

// Stores the tool's half of the constants in the user's settings. With wrongMode3 the Mode3Key
// written by the loop is overwritten afterwards, so the other constants still agree with the ECU
// and only mode 3 fails.
void writeConstants(bool wrongMode3 = false)
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Kelvarin"), QStringLiteral("zantor"));
    store.beginGroup(QStringLiteral("Settings/SECURITY"));
    for (const auto& entry : kSettings)
        store.setValue(QLatin1String(entry[0]), QLatin1String(entry[1]));
    if (wrongMode3)
        store.setValue(QStringLiteral("Mode3Key"), QStringLiteral("00112233445566778899AABBCCDDEEFF"));
}

// Fixture that puts a simulated ECU and a connected link on one bench. Members are destroyed in
// reverse order, so the link goes before the bench and the temporary home goes last.
class Uds : public ::testing::Test {
protected:
    // Builds the scenario, lets the caller change it, and only then creates the bench and
    // connects. Changes made to m_scenario later do not pass through here, so a test must set
    // everything in its callback. The link is told the same mode as the ECU. A test that calls
    // this in a loop disconnects and resets the bench first.
    template <typename Change>
    void start(int mode, Change change)
    {
        simecu::sScenario scenario = simecu::defaultScenario();
        scenario.mode = mode;
        scenario.constants = ecuConstants();
        change(scenario);
        m_scenario = scenario;
        m_bench = std::make_unique<CanBench>(scenario);
        ASSERT_TRUE(m_bench->isValid());
        cCanLink::sConfig config;
        config.adapterStr = QStringLiteral("CMNSI632");
        m_link.setConfig(config);
        ASSERT_EQ(m_link.connectDevice(), cCanLink::eConnectResult::Connected);
        m_link.settings().mode = uint8_t(mode);
    }
    void TearDown() override { m_link.disconnectDevice(); }
    // Refers to the bench of the latest start(), so its counters begin anew with each bench and
    // the reference must not outlive m_bench.reset().
    const simecu::cUdsResponder& ecu() { return m_bench->ecu().responder(); }

    zantor::test::TempHome m_home;
    // Kept after the callback has run, so a test can compute the expected key from the very seed
    // the ECU was given.
    simecu::sScenario m_scenario;
    std::unique_ptr<CanBench> m_bench;
    cCanLink m_link;
};

TEST_F(Uds, EachSecurityModeUnlocksWithoutShowingKeyOrConstants)
{
    // Mode 3 appears twice on purpose: its all-zero seed must still lead to one key request,
    // unlike the zero seeds of modes 1 and 2.
    const struct {
        int mode;
        const char* seed;
    } cases[] = {{1, "B7E2"}, {2, "9C01D3A4"}, {3, "00112233445566778899AABBCCDDEEFF"}, {3, "00000000000000000000000000000000"}};
    writeConstants();
    for (const auto& c : cases) {
        const QByteArray seed = QByteArray::fromHex(c.seed);
        start(c.mode, [&seed](simecu::sScenario& s) { s.seed.assign(seed.begin(), seed.end()); });
        // Capturing starts after start(), so the checks below see only the lines of the security
        // access itself.
        LogCapture log;
        QString error;
        EXPECT_TRUE(m_link.securityAccessCAN(error)) << c.mode << " " << error.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Security Access OK"))) << c.mode;
        EXPECT_EQ(ecu().keyRequestCount(), 1) << c.mode;
        EXPECT_TRUE(log.contains(QStringLiteral("Alg:"))) << c.mode;
        EXPECT_TRUE(log.contains(QStringLiteral("**"))) << "the key frame shows its key masked";

        // The expected key comes from the simulator's own calculation, which gives the search of
        // the log a value that the tool did not supply.
        const std::vector<uint8_t> key = simecu::expectedKey(c.mode, m_scenario.seed, m_scenario.constants);
        const QString keyText = hexString(QByteArray(reinterpret_cast<const char*>(key.data()), int(key.size())));
        const QString dump = log.dump();
        EXPECT_FALSE(dump.contains(keyText, Qt::CaseInsensitive)) << c.mode;
        // Every frame of a longer key holds one of these whole pieces.
        for (size_t piece = 0; key.size() > 4 && piece + 4 <= key.size(); piece += 4) {
            // A 16-byte key is checked at offsets 0, 4, 8 and 12. Keys of up to 4 bytes skip this
            // loop, because the whole-key check above already covers them.
            const QByteArray part(reinterpret_cast<const char*>(key.data()) + piece, 4);
            EXPECT_FALSE(dump.contains(hexString(part), Qt::CaseInsensitive)) << c.mode << " piece " << piece;
        }
        for (const auto& entry : kSettings)
            if (qstrlen(entry[1]) >= 4) {
                // The one-digit selector bits "B" and "5" are left out, since such a digit turns
                // up in almost any hex dump. Longer constants are looked for both as the settings
                // spell them and as hexString() prints them.
                const QString spaced = hexString(QByteArray::fromHex(entry[1]));
                EXPECT_FALSE(dump.contains(QLatin1String(entry[1]), Qt::CaseInsensitive)) << entry[0];
                EXPECT_FALSE(dump.contains(spaced, Qt::CaseInsensitive)) << entry[0];
            }
        m_link.disconnectDevice();
        m_bench.reset();
    }
}

// The tool's Mode3Key differs from the ECU's, so the key is sent and refused. The caller gets a
// short error, while the ECU's response code is expected in the log.
TEST_F(Uds, WrongKeyIsCommandFailed)
{
    writeConstants(true);
    start(3, [](simecu::sScenario&) {});
    LogCapture log;
    QString error;
    EXPECT_FALSE(m_link.securityAccessCAN(error));
    EXPECT_EQ(error, QStringLiteral("Failed to send key, command failed"));
    EXPECT_TRUE(log.contains(QStringLiteral("UDS_RES__INVALID_KEY")));
}

TEST_F(Uds, TenRefusalsExhaustTheRounds)
{
    writeConstants();
    // Ten refusals match the ten rounds the tool makes. With 10 seed requests counted, each one
    // was refused; an eleventh round would show up as a count of 11.
    start(1, [](simecu::sScenario& s) { s.seedRefusals = 10; });
    QString error;
    EXPECT_FALSE(m_link.securityAccessCAN(error));
    EXPECT_EQ(error, QStringLiteral("[Security Access] Repeat count exceeded"));
    EXPECT_EQ(ecu().requestCount(0x27), 10);
    EXPECT_EQ(ecu().requestCount(0x10), 11) << "the probe and ten session switches";
    EXPECT_EQ(ecu().keyRequestCount(), 0);
}

// No constants are written here, yet access must succeed, so the zero seed has to be recognised
// before missing constants can count as a failure.
TEST_F(Uds, SeedZeroSkipsTheKeyInModesOneAndTwo)
{
    for (int mode : {1, 2}) {
        // The seed has the length its mode uses, 2 bytes for mode 1 and 4 for mode 2, so it is
        // accepted as a proper seed that happens to be zero.
        start(mode, [mode](simecu::sScenario& s) { s.seed.assign(mode == 1 ? 2 : 4, 0); });
        LogCapture log;
        QString error;
        EXPECT_TRUE(m_link.securityAccessCAN(error)) << mode;
        EXPECT_TRUE(log.contains(QStringLiteral("Seed = 0, skipping calc and send key stage"))) << mode;
        EXPECT_EQ(ecu().keyRequestCount(), 0) << mode;
        m_link.disconnectDevice();
        m_bench.reset();
    }
}

TEST_F(Uds, ShortSeedIsAnUnknownAnswer)
{
    writeConstants();
    start(2, [](simecu::sScenario& s) {
        // A seed other than zero keeps this case apart from the zero-seed shortcut, which would
        // end in success.
        s.seed = {0x12, 0x34, 0x56, 0x78};
        s.shortSeed = true;
    });
    QString error;
    EXPECT_FALSE(m_link.securityAccessCAN(error));
    EXPECT_EQ(error, QStringLiteral("Failed to request seed, unknown answer"));
    EXPECT_EQ(ecu().keyRequestCount(), 0);
}

// Without writeConstants() each mode must stop after the seed: the error names the mode, the same
// text is logged as critical, and no key request reaches the ECU.
TEST_F(Uds, MissingConstantsFailWithAClearLine)
{
    for (int mode : {1, 2, 3}) {
        start(mode, [](simecu::sScenario&) {});
        LogCapture log;
        QString error;
        EXPECT_FALSE(m_link.securityAccessCAN(error));
        const QString expected = QStringLiteral("Security access constants for mode %1 are not set").arg(mode);
        EXPECT_EQ(error, expected);
        EXPECT_TRUE(log.contains(QtCriticalMsg, expected));
        EXPECT_EQ(ecu().keyRequestCount(), 0);
        m_link.disconnectDevice();
        m_bench.reset();
    }
}

TEST_F(Uds, ParametersByNameBehindTheGate)
{
    writeConstants();
    // The test never calls securityAccessCAN() itself, so the calls by name must get through the
    // gate without the caller unlocking it first.
    start(1, [](simecu::sScenario& s) { s.gateReads = true; });
    QString value, error;
    EXPECT_TRUE(m_link.setParam(QStringLiteral("vehicle.model"), QStringLiteral("Lada"), error)) << error.toStdString();
    EXPECT_EQ(ecu().params().at("vehicle.model"), "Lada");
    EXPECT_TRUE(m_link.getParam(QStringLiteral("vehicle.model"), value, error)) << error.toStdString();
    EXPECT_EQ(value, QStringLiteral("Lada"));
    // An unknown name is refused by the ECU, so the error carries its response code instead of the
    // "request error" used for requests that are not sent.
    EXPECT_FALSE(m_link.getParam(QStringLiteral("no.such"), value, error));
    EXPECT_EQ(error, QStringLiteral("Failed to read parameter no.such, error code: UDS_RES__REQUEST_OUT_OF_RANGE"));
}

TEST_F(Uds, OversizeNamesAndValuesAreRefusedBeforeSending)
{
    writeConstants();
    start(1, [](simecu::sScenario&) {});
    // Connecting already exchanges frames with the ECU. Without emptying the record here, the
    // check that nothing was sent would count them.
    m_bench->hub().clearRecord();
    const QString longest(255, 'n');
    const QString tooLong(256, 'n');
    QString value, error;
    EXPECT_FALSE(m_link.getParam(tooLong, value, error));
    EXPECT_EQ(error, QStringLiteral("Failed to read parameter %1, request error").arg(tooLong));
    EXPECT_FALSE(m_link.setParam(QStringLiteral("a"), tooLong, error));
    EXPECT_EQ(error, QStringLiteral("Failed to write parameter a (val = %1), request error").arg(tooLong));
    // Name and value within 255 bytes each, but 521 bytes in all.
    EXPECT_FALSE(m_link.setParam(longest, longest, error));
    // The texts alone take 255 + 255 = 510 bytes, so the whole request has a limit of its own
    // besides the limit on each part. One arg() call fills both places marked %1.
    EXPECT_EQ(error, QStringLiteral("Failed to write parameter %1 (val = %1), request error").arg(longest));
    // This has to stand before the read below, which does send frames.
    EXPECT_TRUE(m_bench->framesWithId(0x768, false).empty()) << "nothing was sent";

    // The longest name fits and travels.
    EXPECT_FALSE(m_link.getParam(longest, value, error));
    // An out-of-range code can only come from the ECU, which shows that the request with 255
    // characters was really sent.
    EXPECT_EQ(error, QStringLiteral("Failed to read parameter %1, error code: UDS_RES__REQUEST_OUT_OF_RANGE").arg(longest));
}

// The key is (reversed seed ^ mask) + (seed ^ mask). Here that is 0x8F0F0F0F + 0x0F0F0F0E =
// 0x9E1E1E1D. Seed 1 differs from its own reversal, so leaving out the reversal would change the
// result.
TEST(SecurityKeys, ModeTwoMatchesTheDefinition)
{
    sSecurityConstants c;
    c.mode2Mask = 0x0F0F0F0F;
    // bit-reversal of 0x00000001 is 0x80000000
    EXPECT_EQ(seedToKeyMode2(0x00000001, c), (0x80000000u ^ 0x0F0F0F0Fu) + (0x00000001u ^ 0x0F0F0F0Fu));
}

} // namespace
