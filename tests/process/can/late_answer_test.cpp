// Answers that come late, for an earlier request, from the simulated ECU
// held up on the virtual bus like a unit whose program stopped and went on:
// what waits before a request is dropped, and an answer to another service
// or data identifier that arrives during the wait is passed over, on
// ISO-TP and on J1939 alike.
#include "process/can/can_link.h"
#include "tests/process/can/can_bench.h"
#include "tests/process/can/fake_adapter.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"
#include "tests/support/temp_home.h"

#include <QThread>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using zantor::test::CanBench;
using zantor::test::cLinkOnFake;
using zantor::test::LogCapture;

struct sRoad {
    const char* name;
    simecu::eAddressing addressing;
};

const sRoad kRoads[] = {{"11-bit", simecu::eAddressing::Bit11}, {"J1939", simecu::eAddressing::J1939}};

class LateAnswer : public ::testing::Test {
protected:
    template <typename Change>
    void start(const sRoad& road, Change change)
    {
        m_link.reset();
        m_bench.reset();
        simecu::sScenario scenario = simecu::defaultScenario();
        scenario.addressing = road.addressing;
        change(scenario);
        m_bench = std::make_unique<CanBench>(scenario);
        ASSERT_TRUE(m_bench->isValid());
        m_link = std::make_unique<cCanLink>();
        // Short fixed pauses; the time-outs of the requests below are their own.
        m_link->setTimeScale(0.1);
        m_j1939 = road.addressing == simecu::eAddressing::J1939;
        ASSERT_TRUE(zantor::test::connectTestAdapter(*m_link, m_j1939));
        m_bench->hub().clearRecord();
    }
    void TearDown() override
    {
        if (m_link)
            m_link->disconnectDevice();
    }

    // Asks `uds` of the held ECU with a short wait, so the request fails and
    // is left for the ECU to answer once released; answers the number of
    // frames the tool sent (every send of these requests is one frame),
    // once the bus has seen them all.
    size_t askTheHeldUnit(const QByteArray& uds)
    {
        m_bench->ecu().hold();
        LogCapture log;
        bool ok = true;
        const QByteArray request = m_link->request(uds);
        if (m_j1939)
            m_link->makeRequestJ1939(request, &ok, 20);
        else
            m_link->makeRequestCAN(request, &ok, 200, 1);
        EXPECT_FALSE(ok);
        const size_t sends = size_t(log.count(QStringLiteral("Writing")));
        EXPECT_TRUE(zantor::test::waitUntil([&] { return m_bench->hub().recorded().size() >= sends; }, 10000));
        return sends;
    }

    zantor::test::TempHome m_home;
    std::unique_ptr<CanBench> m_bench;
    std::unique_ptr<cCanLink> m_link;
    bool m_j1939 = false;
};

QByteArray readByName(const char* name)
{
    return QByteArray::fromHex("22FD0F") + char(qstrlen(name)) + QByteArray(name);
}

// The second case: a late answer to a read by name already waits
// when the next read by name goes out. Both echo the same identifier, so
// only dropping what waits keeps the earlier value out of the second read.
TEST_F(LateAnswer, WhatWaitsBeforeARequestIsDropped)
{
    for (const sRoad& road : kRoads) {
        SCOPED_TRACE(road.name);
        start(road, [](simecu::sScenario& s) {
            s.params["a"] = "old";
            s.params["b"] = "new";
        });
        const size_t sent = askTheHeldUnit(readByName("a"));
        ASSERT_GE(sent, 1u);
        m_bench->ecu().release();
        // Every one of them answered and waiting in the adapter.
        ASSERT_TRUE(zantor::test::waitUntil([&] { return zantor::test::waitingMessages(*m_link) >= int(sent); }, 20000));
        LogCapture log;
        QString value, error;
        EXPECT_TRUE(m_link->getParam(QStringLiteral("b"), value, error)) << error.toStdString();
        EXPECT_EQ(value, QStringLiteral("new"));
        EXPECT_TRUE(log.contains(QStringLiteral("Dropped before the request: %1").arg(sent)));
        m_link->disconnectDevice();
    }
}

// The first case: the held ECU answers an earlier request only
// after the next one went out. Every late answer is passed over with its
// log line and the wait goes on for the answer to the request made.
TEST_F(LateAnswer, AnswerToAnotherRequestIsPassedOver)
{
    const QByteArray vin("XTA210990Y1234567");
    const struct {
        const char* what;
        const char* earlier;
        const char* request;
        QByteArray answer;
    } cases[] = {
        {"another identifier, a multi-frame answer", "22F190", "22FD01", QByteArray::fromHex("62FD0101")},
        {"another service, a positive answer", "1003", "22FD04", QByteArray::fromHex("62FD042D")},
        {"another service, a negative answer", "3101", "22FD01", QByteArray::fromHex("62FD0101")},
        {"another identifier while a multi-frame answer is due", "22FD04", "22F190", QByteArray::fromHex("62F190") + vin},
        // The ICCID and the IMEI, read one after the other, differ in the
        // low byte of their identifiers only.
        {"an identifier of the same high byte", "22FD03", "22FD06", QByteArray::fromHex("62FD0600030F49CC7CC4CF")},
        {"another sub-function of the same service", "1001", "1003", QByteArray::fromHex("5003003201F4")},
    };
    for (const sRoad& road : kRoads) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(road.name) + ": " + c.what);
            start(road, [](simecu::sScenario&) {});
            const size_t sent = askTheHeldUnit(QByteArray::fromHex(c.earlier));
            // Released once the request below is on the bus.
            std::atomic<bool> released {false};
            std::thread releaser([&] {
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (m_bench->hub().recorded().size() <= sent && std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                m_bench->ecu().release();
                released = true;
            });
            LogCapture log;
            bool ok = false;
            const QByteArray answer = m_link->makeRequest(m_link->request(QByteArray::fromHex(c.request)), &ok, 10000);
            releaser.join();
            EXPECT_TRUE(ok);
            EXPECT_EQ(answer.toHex(), c.answer.toHex());
            EXPECT_TRUE(log.contains(QStringLiteral("Answer to another request, skipped:")));
            EXPECT_EQ(log.count(QStringLiteral("Command retry")), 0) << "the first call found its answer";
            m_link->disconnectDevice();
        }
    }
}

// A read by name answered after its time-out: its answer echoes the same
// identifier as every other read by name and names no parameter, so the
// attempt that ran out still owes it. The repeat's prompt answer is the
// read's value (it asks the same), and the next read takes its own.
TEST_F(LateAnswer, AReadByNameAnsweredAfterItsTimeOutIsNotTakenForTheNextRead)
{
    // The request's own time-out (15 s) cut to 2 s; the late answers come
    // half a time-out after it ran out.
    constexpr double kRequestScale = 2000.0 / 15000.0;
    const struct {
        const char* what;
        const char* late; // the name whose first read is answered late
        QString lateValue; // empty: the ECU holds no such name
    } cases[] = {
        {"a value", "a", QStringLiteral("old")},
        {"a refusal", "missing", QString()},
    };
    for (const sRoad& road : kRoads) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(road.name) + ": " + c.what);
            start(road, [&c](simecu::sScenario& s) {
                s.params["a"] = "old";
                s.params["b"] = "new";
                s.lateByNameMs = 3000;
                s.lateNames = {c.late};
            });
            m_link->setRequestTimeScale(kRequestScale);
            QString value, error;
            const bool first = m_link->getParam(QString::fromLatin1(c.late), value, error);
            EXPECT_EQ(first, !c.lateValue.isEmpty()) << error.toStdString();
            EXPECT_EQ(value, c.lateValue);
            if (c.lateValue.isEmpty()) {
                EXPECT_EQ(error.toStdString(),
                          "Failed to read parameter missing, error code: UDS_RES__REQUEST_OUT_OF_RANGE");
            }
            EXPECT_TRUE(m_link->getParam(QStringLiteral("b"), value, error)) << error.toStdString();
            EXPECT_EQ(value, QStringLiteral("new"));
            // The late read twice, the next one once.
            EXPECT_EQ(m_bench->ecu().responder().requestCount(0x22), 3);
            m_link->disconnectDevice();
        }
    }
}

// "Response pending" answers renew the read's wait: spaced so that only
// together they outlast one time-out, they end with the answer after them
// and the request is sent once.
TEST_F(LateAnswer, PendingAnswersRenewTheWaitForTheAnswer)
{
    for (const sRoad& road : kRoads) {
        SCOPED_TRACE(road.name);
        start(road, [](simecu::sScenario& s) {
            s.pendingCount = 4;
            s.pendingServices = {0x22};
            s.pendingGapMs = 800;
        });
        LogCapture log;
        bool ok = false;
        const QByteArray answer = m_link->makeRequest(m_link->request(QByteArray::fromHex("22FD01")), &ok, 2000);
        EXPECT_TRUE(ok);
        EXPECT_EQ(answer.toHex(), QByteArray("62fd0101"));
        EXPECT_EQ(log.count(QStringLiteral("Retry...")), 4);
        EXPECT_EQ(m_bench->ecu().responder().requestCount(0x22), 1);
        m_link->disconnectDevice();
    }
}

// After the 200 "response pending" answers a request reads again, the
// 201st is the request's answer: the unit's later answers to it, one more
// pending answer and the value, are not taken but dropped before the next
// request.
TEST_F(LateAnswer, PendingAnswersBeyondTheBoundEndTheRequest)
{
    for (const sRoad& road : kRoads) {
        SCOPED_TRACE(road.name);
        start(road, [](simecu::sScenario& s) {
            s.pendingCount = 202;
            s.pendingServices = {0x22};
        });
        LogCapture log;
        bool ok = false;
        QByteArray answer = m_link->makeRequest(m_link->request(QByteArray::fromHex("22FD01")), &ok, 5000);
        EXPECT_TRUE(ok);
        EXPECT_EQ(answer.toHex(), QByteArray("7f2278"));
        EXPECT_EQ(log.count(QStringLiteral("Retry...")), 201);
        EXPECT_EQ(m_bench->ecu().responder().requestCount(0x22), 1);
        ASSERT_TRUE(zantor::test::waitUntil([&] { return zantor::test::waitingMessages(*m_link) >= 2; }, 20000));
        answer = m_link->makeRequest(m_link->request(QByteArray::fromHex("1003")), &ok, 5000);
        EXPECT_TRUE(ok);
        EXPECT_EQ(answer.toHex().left(4), QByteArray("5003"));
        EXPECT_TRUE(log.contains(QStringLiteral("Dropped before the request: 2")));
        m_link->disconnectDevice();
    }
}

// A unit that only ever answers another service: the read is not taken and
// ends at its time-out, however many such answers keep coming.
TEST(LateAnswerDeadline, AnswersToAnotherServiceDoNotLengthenTheWait)
{
    for (uint8_t protocol : {uint8_t(cCanLink::PROTOCOL_CAN11), uint8_t(cCanLink::PROTOCOL_J1939)}) {
        SCOPED_TRACE(int(protocol));
        zantor::test::sFakeAdapter unit;
        const bool j1939 = protocol == cCanLink::PROTOCOL_J1939;
        unit.whenEmpty = [j1939] {
            return j1939 ? zantor::test::received(QByteArray::fromHex("00DA00074AF1"), QByteArray::fromHex("500300"))
                         : zantor::test::received(QByteArray::fromHex("000778"), QByteArray::fromHex("03500300AAAAAAAA"));
        };
        // Sends fail once the first went out, so the J1939 road makes no second one.
        unit.onSend = [&unit](const QByteArray&) { unit.failSendsWhenEmpty = true; };
        cLinkOnFake link(zantor::test::use(&unit), protocol);
        bool ok = true;
        QByteArray answer;
        QThread* asker = QThread::create([&] {
            const QByteArray request = link.request(QByteArray::fromHex("22FD01"));
            answer = j1939 ? link.makeRequestJ1939(request, &ok, 300) : link.makeRequestCAN(request, &ok, 300, 1);
        });
        link.setStopThread(asker);
        LogCapture log;
        asker->start();
        const bool ended = asker->wait(20000);
        if (!ended) {
            asker->requestInterruption();
            asker->wait();
        }
        zantor::test::use(nullptr);
        delete asker;
        EXPECT_TRUE(ended) << "the read outlasted its time-out";
        EXPECT_FALSE(ok);
        EXPECT_TRUE(answer.isEmpty());
        EXPECT_TRUE(log.contains(QStringLiteral("Answer to another request, skipped: 50 03 00")));
    }
}

} // namespace
