// The network link's wake-ups under stress: several links side by side, over
// plain TCP and over TLS, each going again and again through every case that
// must wake its sleeping IO thread: bytes for a waiting read, a write, a stop
// right after a write (the IO thread is busy with the write when the stop
// comes) and a stop while the link still waits for its unit. The IO
// thread's own bound on its sleep is out of reach, so a wake-up that is lost
// leaves it asleep: the case is reported by link, round and name, and the
// thread is nudged awake by its socket, so that the test fails instead of
// hanging.
#include "mux/network_io_device.h"
#include "tests/mux/link_peer.h"
#include "tests/mux/mux_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/side_by_side.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

using Peer = muxtest::LinkPeer;

constexpr int kLinks = 10;
constexpr int kRounds = 16;
// Far beyond any bound here: the IO thread never wakes by itself.
constexpr int kNoIdleBound = 600000;
// What one case may take on a loaded machine before it counts as hung; far
// below the idle bound, so that only a lost wake-up runs into it.
constexpr int kCaseBoundMs = 20000;

// One link and its unit, going through the rounds on a thread of its own.
class LinkUnderStress {
public:
    LinkUnderStress(int index, bool tls, zantor::test::CaseFailures& hung)
        : m_index(index)
        , m_tls(tls)
        , m_random(std::random_device {}())
        , m_hung(hung)
    {
        // A loopback address of its own: a connection meant for another
        // link (of this run or of another process that drew the same port
        // while this link was closed) is refused, never taken as the unit.
        std::uniform_int_distribution<int> part(1, 254);
        m_host = QStringLiteral("127.%1.%2.%3").arg(part(m_random)).arg(part(m_random)).arg(part(m_random));
    }

    void run()
    {
        newDevice();
        for (int round = 0; round < kRounds; ++round) {
            m_round = round;
            if (!stopWhileWaitingForTheUnit() || !link() || !readWokenByItsBytes() || !writeLeaves()
                || !stopRightAfterAWrite())
                break;
        }
        m_peer.reset();
        m_dev.reset();
    }

private:
    // On a port that is free now; the port is listened on only while the
    // link is open, so another process may take it meanwhile.
    void newDevice()
    {
        m_port = muxtest::freePort();
        m_dev = std::make_unique<cNetworkIODevice>(QStringLiteral("%1:%2").arg(m_host).arg(m_port), m_tls);
        m_dev->setIdleWakeMs(kNoIdleBound);
    }

    // A stop that comes as the IO thread starts looking for the unit.
    bool stopWhileWaitingForTheUnit()
    {
        std::unique_ptr<QThread> opening(QThread::create([this] { m_dev->open(); }));
        opening->start();
        while (!m_dev->isRunning() && !opening->isFinished())
            QThread::yieldCurrentThread();
        zantor::test::spinFor(randomSpan(1000));
        m_dev->cancelConnectDisconnect();
        bool ended = stopped("a stop while the link waits for its unit", [this] {
            // A connection wakes the listening IO thread.
            std::unique_ptr<Peer>(Peer::stranger(m_port, QByteArray()))->waitForConnected(kCaseBoundMs);
        });
        ended = opening->wait(kCaseBoundMs) && ended;
        return ended;
    }

    // Opens the link; the unit dials until the link listens. A port that
    // was taken while the link was closed is changed for another.
    bool link()
    {
        for (int attempt = 1;; ++attempt) {
            bool opened = false;
            if (!openOnce(&opened))
                return false;
            if (opened)
                break;
            if (attempt == 3) {
                hang("the open, which failed");
                return false;
            }
            m_peer.reset();
            newDevice();
        }
        m_sent.clear();
        return true;
    }

    // False when the open hung.
    bool openOnce(bool* result)
    {
        std::atomic_bool opened {false};
        std::unique_ptr<QThread> opening(QThread::create([&] { opened = m_dev->open(); }));
        opening->start();
        QElapsedTimer dialling;
        dialling.start();
        for (;;) {
            m_peer = std::make_unique<Peer>(m_port, m_tls, QList<QSslCipher>(), m_host);
            if (m_peer->waitForDialled(kCaseBoundMs) || opening->isFinished() || dialling.elapsed() > kCaseBoundMs)
                break;
            QThread::msleep(5);
        }
        if (!opening->wait(kCaseBoundMs)) {
            hang("the open");
            m_dev->cancelConnectDisconnect();
            opening->wait();
            return false;
        }
        *result = opened;
        return true;
    }

    bool readWokenByItsBytes()
    {
        const QByteArray bytes = "read " + QByteArray::number(m_round);
        m_peer->send(bytes, m_round % 3);
        QByteArray out;
        if (!m_dev->read(out, bytes.size(), kCaseBoundMs) || out != bytes) {
            hang("bytes for a waiting read");
            return false;
        }
        return true;
    }

    bool writeLeaves()
    {
        zantor::test::spinFor(randomSpan(300));
        const QByteArray bytes = "write " + QByteArray::number(m_round);
        m_sent += bytes;
        if (!m_dev->write(bytes, nullptr) || m_peer->waitForReceived(m_sent.size(), kCaseBoundMs) != m_sent) {
            hang("a write");
            return false;
        }
        return true;
    }

    bool stopRightAfterAWrite()
    {
        m_dev->write("bye", nullptr);
        zantor::test::spinFor(randomSpan(200));
        m_dev->close();
        // Bytes from the unit wake the IO thread by its socket.
        const bool ended = stopped("a stop right after a write", [this] { m_peer->send("!"); });
        m_peer.reset();
        return ended;
    }

    // Whether the IO thread ended after a stop. One that did not is
    // reported, nudged awake, and waited for once more.
    bool stopped(const char* what, const std::function<void()>& nudge)
    {
        if (m_dev->wait(kCaseBoundMs))
            return true;
        hang(what);
        nudge();
        if (!m_dev->wait(kCaseBoundMs)) {
            // Left to itself rather than waited for without end.
            hang("the nudge after it");
            (void)m_dev.release();
        }
        return false;
    }

    std::chrono::microseconds randomSpan(int maxUs)
    {
        return std::chrono::microseconds(std::uniform_int_distribution<int>(0, maxUs)(m_random));
    }

    void hang(const char* what)
    {
        m_hung.add(QStringLiteral("link %1 (%2)").arg(m_index).arg(m_tls ? QStringLiteral("TLS") : QStringLiteral("TCP")),
            m_round, what);
    }

    const int m_index;
    const bool m_tls;
    std::mt19937 m_random;
    QString m_host;
    quint16 m_port = 0;
    zantor::test::CaseFailures& m_hung;
    int m_round = 0;
    std::unique_ptr<cNetworkIODevice> m_dev;
    std::unique_ptr<Peer> m_peer;
    QByteArray m_sent;
};

TEST(NetWakeStress, NoWakeUpIsLostWithManyLinksSideBySide)
{
    zantor::test::TempHome home;
    zantor::test::LogCapture log;
    muxtest::configureTestKey();
    const bool withTls = muxtest::testCertificateCompiledIn();
    zantor::test::CaseFailures hung;
    std::vector<std::unique_ptr<LinkUnderStress>> links;
    for (int i = 0; i < kLinks; ++i)
        links.push_back(std::make_unique<LinkUnderStress>(i, withTls && i % 2 == 1, hung));
    zantor::test::runSideBySide(kLinks, [&links](int i) { links[i]->run(); });
    EXPECT_TRUE(hung.cases().isEmpty()) << "hung: " << hung.text();
}

} // namespace
