// Newcomers to a TLS link: a stranger from the unit's own address that
// stalls in its handshake (half a ClientHello, or nothing at all) holds up
// neither the live link, in either direction, nor the unit's own next call;
// several are handled side by side; each is closed at its deadline, at its
// failed handshake or at a stop; only a finished handshake replaces the
// link; strangers from other addresses are refused before any handshake.
#include "mux/network_io_device.h"
#include "tests/mux/link_peer.h"
#include "tests/mux/mux_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QSslConfiguration>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace {

using muxtest::LinkPeer;
using zantor::test::waitUntil;

constexpr int kWait = 20000;
// A handshake deadline that no case reaches: what ends a stalled newcomer,
// or lets the link go on, within kWait cannot have been that deadline.
constexpr int kUnreachedDeadline = 120000;
const char kAdmitted[] = "This socket is OK!";

QList<QSslCipher> suitesWithoutGost()
{
    QList<QSslCipher> out;
    for (const QSslCipher& cipher : QSslConfiguration::supportedCiphers())
        if (!cipher.name().contains("GOST") && cipher.protocol() == QSsl::TlsV1_2)
            out.append(cipher);
    return out;
}

class TlsNewcomers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!muxtest::testCertificateCompiledIn())
            GTEST_SKIP() << "the build compiles in a real certificate";
        muxtest::configureTestKey();
        port = muxtest::freePort();
        dev = std::make_unique<cNetworkIODevice>(QStringLiteral("127.0.0.1:%1").arg(port), true);
        dev->setHandshakeTimeoutMs(kUnreachedDeadline);
    }
    void TearDown() override
    {
        dev.reset();
        strangers.clear();
        unit.reset();
    }

    // Opens the link; beforeTheUnit runs once the link listens, before the
    // unit dials.
    ::testing::AssertionResult openLink(const std::function<void()>& beforeTheUnit = {})
    {
        std::atomic_bool opened {false};
        std::unique_ptr<QThread> opening(QThread::create([&] { opened = dev->open(); }));
        opening->start();
        const auto joined = [&] {
            if (!opening->wait(0))
                dev->cancelConnectDisconnect();
            opening->wait();
        };
        if (!waitUntil([&] { return log.contains("isListening: true"); }, kWait)) {
            joined();
            return ::testing::AssertionFailure() << "not listening";
        }
        if (beforeTheUnit)
            beforeTheUnit();
        unit = std::make_unique<LinkPeer>(port, true);
        const bool ended = opening->wait(kWait);
        joined();
        if (!ended || !opened)
            return ::testing::AssertionFailure() << "not linked within " << kWait << " ms\n" << qPrintable(log.dump());
        return ::testing::AssertionSuccess();
    }

    // Strangers dialling from the unit's own address, each saying its
    // opening and then nothing; back once the link has taken them all into
    // their handshakes.
    void addStrangers(const QVector<QByteArray>& openings)
    {
        const int admitted = log.count(kAdmitted);
        for (const QByteArray& opening : openings) {
            strangers.emplace_back(LinkPeer::stranger(port, opening));
            ASSERT_TRUE(strangers.back()->waitForConnected(kWait));
        }
        ASSERT_TRUE(waitUntil([&] { return log.count(kAdmitted) >= admitted + openings.size(); }, kWait))
            << qPrintable(log.dump());
    }

    // Bytes both ways on the link, each within kWait; the first that does
    // not come ends the case.
    void expectFlowing(LinkPeer& peer, const QByteArray& tag)
    {
        const QByteArray toUnit = "to-unit:" + tag;
        const int before = peer.waitForReceived(0, 0).size();
        ASSERT_TRUE(dev->write(toUnit, nullptr));
        ASSERT_EQ(peer.waitForReceived(before + toUnit.size(), kWait).mid(before), toUnit);
        const QByteArray fromUnit = "from-unit:" + tag;
        peer.send(fromUnit);
        QByteArray out;
        ASSERT_TRUE(dev->read(out, fromUnit.size(), kWait));
        ASSERT_EQ(out, fromUnit);
    }

    bool strangersStillThere()
    {
        for (const auto& stranger : strangers)
            if (stranger->waitForDisconnected(0))
                return false;
        return true;
    }

    ::testing::AssertionResult strangersClosed()
    {
        for (size_t i = 0; i < strangers.size(); ++i)
            if (!strangers[i]->waitForDisconnected(kWait))
                return ::testing::AssertionFailure() << "stranger " << i << " still connected";
        return ::testing::AssertionSuccess();
    }

    zantor::test::TempHome home;
    zantor::test::LogCapture log;
    quint16 port = 0;
    std::unique_ptr<cNetworkIODevice> dev;
    std::unique_ptr<LinkPeer> unit;
    std::vector<std::unique_ptr<LinkPeer>> strangers;
};

struct sStalledCase {
    const char* name;
    QVector<QByteArray> openings;
};

class StalledStrangers : public TlsNewcomers, public ::testing::WithParamInterface<sStalledCase> {};

TEST_P(StalledStrangers, TheLiveLinkCarriesOnBothWays)
{
    ASSERT_TRUE(openLink());
    ASSERT_NO_FATAL_FAILURE(expectFlowing(*unit, "before"));
    ASSERT_NO_FATAL_FAILURE(addStrangers(GetParam().openings));
    ASSERT_NO_FATAL_FAILURE(expectFlowing(*unit, "beside the strangers"));
    // Several rounds, each at once: nothing waits for a stranger in turn.
    for (const QByteArray tag : {"one", "two", "three"})
        ASSERT_NO_FATAL_FAILURE(expectFlowing(*unit, tag));
    EXPECT_TRUE(strangersStillThere());
    EXPECT_FALSE(unit->waitForDisconnected(0));
    EXPECT_FALSE(log.contains("remote device disconnected:"));

    // A stop closes whatever is still in its handshake.
    dev->close();
    EXPECT_TRUE(strangersClosed());
    EXPECT_TRUE(unit->waitForDisconnected(kWait));
}

INSTANTIATE_TEST_SUITE_P(Openings, StalledStrangers,
    ::testing::Values(sStalledCase {"Nothing", {QByteArray()}}, sStalledCase {"HalfAHello", {muxtest::halfClientHello()}},
        sStalledCase {"ThreeAtOnce", {muxtest::halfClientHello(), QByteArray(), muxtest::halfClientHello()}}),
    [](const ::testing::TestParamInfo<sStalledCase>& info) { return std::string(info.param.name); });

// Without a live link the unit's call is not made to wait behind a stranger
// either: on the first open, and on its call after it dropped the link.
TEST_F(TlsNewcomers, TheUnitsCallIsTakenWhileAStrangerStalls)
{
    ASSERT_TRUE(openLink([&] { addStrangers({muxtest::halfClientHello()}); }));
    ASSERT_NO_FATAL_FAILURE(expectFlowing(*unit, "first call"));

    unit->hangUp();
    ASSERT_TRUE(waitUntil([&] { return log.contains("Try to reconnect..."); }, kWait));
    ASSERT_NO_FATAL_FAILURE(addStrangers({QByteArray()}));
    unit = std::make_unique<LinkPeer>(port, true);
    ASSERT_TRUE(unit->waitForEncrypted(kWait)) << qPrintable(log.dump());
    ASSERT_NO_FATAL_FAILURE(expectFlowing(*unit, "second call"));
    EXPECT_TRUE(strangersStillThere());
    EXPECT_FALSE(log.contains("Reconnect failed"));
}

TEST_F(TlsNewcomers, AFinishedHandshakeReplacesTheLinkAStalledOneDoesNot)
{
    ASSERT_TRUE(openLink());
    ASSERT_NO_FATAL_FAILURE(addStrangers({muxtest::halfClientHello()}));
    LinkPeer second(port, true);
    ASSERT_TRUE(second.waitForEncrypted(kWait)) << qPrintable(log.dump());
    EXPECT_TRUE(unit->waitForDisconnected(kWait));
    EXPECT_TRUE(waitUntil([&] { return log.contains("remote device disconnected:"); }, kWait));
    ASSERT_NO_FATAL_FAILURE(expectFlowing(second, "the new link"));
    EXPECT_TRUE(strangersStillThere());
    EXPECT_FALSE(log.contains("Reconnect failed"));
}

// The deadline, driven from here: every stalled newcomer is closed when it
// passes, and the live link stays as it was.
TEST_F(TlsNewcomers, StalledNewcomersAreClosedAtTheirDeadline)
{
    ASSERT_TRUE(openLink());
    dev->setHandshakeTimeoutMs(300);
    ASSERT_NO_FATAL_FAILURE(addStrangers({QByteArray(), muxtest::halfClientHello(), muxtest::halfClientHello()}));
    EXPECT_TRUE(strangersClosed());
    ASSERT_TRUE(waitUntil([&] { return log.count("no finished handshake within 300 ms") == 3; }, kWait))
        << qPrintable(log.dump());
    EXPECT_EQ(log.count("TLS handshake failed:"), 3);
    EXPECT_TRUE(log.contains(QtWarningMsg, "New connection refused, the link stays:"));
    EXPECT_FALSE(unit->waitForDisconnected(0));
    EXPECT_FALSE(log.contains("remote device disconnected:"));
    ASSERT_NO_FATAL_FAILURE(expectFlowing(*unit, "after the deadline"));
}

// Stopped while the link still waits for its first connection.
TEST_F(TlsNewcomers, ACancelClosesNewcomersStillInTheirHandshake)
{
    std::atomic_bool opened {true};
    std::unique_ptr<QThread> opening(QThread::create([&] { opened = dev->open(); }));
    opening->start();
    ASSERT_TRUE(waitUntil([&] { return log.contains("isListening: true"); }, kWait));
    ASSERT_NO_FATAL_FAILURE(addStrangers({QByteArray(), muxtest::halfClientHello()}));
    dev->cancelConnectDisconnect();
    ASSERT_TRUE(opening->wait(kWait));
    EXPECT_FALSE(opened);
    EXPECT_TRUE(strangersClosed());
}

struct sRefusedCase {
    const char* name;
    // Dials the link; the peer it made.
    std::function<LinkPeer*(quint16 port)> dial;
    // What the link logs as it refuses it.
    const char* refusal;
};

class RefusedNewcomers : public TlsNewcomers, public ::testing::WithParamInterface<sRefusedCase> {};

// Each is refused by what it is, long before any deadline; the live link
// stays and goes on.
TEST_P(RefusedNewcomers, TheLinkStaysAsItWas)
{
    ASSERT_TRUE(openLink());
    strangers.emplace_back(GetParam().dial(port));
    EXPECT_TRUE(strangersClosed());
    ASSERT_TRUE(waitUntil([&] { return log.contains(GetParam().refusal); }, kWait)) << qPrintable(log.dump());
    EXPECT_TRUE(waitUntil([&] { return log.contains(QtWarningMsg, "New connection refused, the link stays:"); }, kWait));
    EXPECT_FALSE(log.contains("no finished handshake within"));
    EXPECT_FALSE(unit->waitForDisconnected(0));
    EXPECT_FALSE(log.contains("remote device disconnected:"));
    ASSERT_NO_FATAL_FAILURE(expectFlowing(*unit, "after the refusal"));
}

INSTANTIATE_TEST_SUITE_P(Newcomers, RefusedNewcomers,
    ::testing::Values(
        // 127.0.0.10 merely contains the text of the unit's address.
        sRefusedCase {"OtherAddress",
            [](quint16 port) { return LinkPeer::stranger(port, muxtest::halfClientHello(), "127.0.0.10"); },
            "This socket is NOT OK!"},
        sRefusedCase {"NotTls", [](quint16 port) { return LinkPeer::stranger(port, "this is no TLS hello\r\n\r\n"); },
            "TLS handshake failed:"},
        sRefusedCase {"NoGostSuite", [](quint16 port) { return new LinkPeer(port, true, suitesWithoutGost()); },
            "TLS handshake failed:"}),
    [](const ::testing::TestParamInfo<sRefusedCase>& info) { return std::string(info.param.name); });

} // namespace
