// Whose answer comes: a unit answers the requests one at a time and in the
// order it took them, and an answer to a read by name carries only the
// identifier. Every attempt that ran out still owes its answer, and the
// answers that come pay those debts in order before one is taken for the
// request now waiting: a late answer is never the value of another name,
// a lost request costs one more attempt, a silent unit costs only the
// attempts themselves, a disconnect forgets every debt, and a stop sends
// nothing more.
#include "process/can/can_link.h"
#include "tests/process/can/can_bench.h"
#include "tests/process/can/fake_adapter.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"
#include "tests/support/temp_home.h"

#include <QThread>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace {

using zantor::test::CanBench;
using zantor::test::LogCapture;

// One request time-out of these tests (the real 15 s cut down), so the
// ECU's lateness is said in time-outs.
constexpr int kTimeoutMs = 300;
constexpr double kRequestScale = double(kTimeoutMs) / 15000.0;

struct sRoad {
    const char* name;
    simecu::eAddressing addressing;
};
const sRoad kRoads[] = {{"11-bit", simecu::eAddressing::Bit11}, {"J1939", simecu::eAddressing::J1939}};

// The names read one after the other, with what the ECU holds (empty: it
// holds no such name and refuses the read).
const std::map<std::string, std::string> kHeld = {
    {"vehicle.fuel_type", "9"},      {"vehicle.type", "3"},        {"vehicle_manufacturer", "Kelvarin"},
    {"vehicle_model", "a model name long enough for a multi-frame answer"},
    {"vehicle.number_of_passengers", "5"},
};
const char* const kOrder[] = {"vehicle.type", "vehicle.fuel_type", "no.such.name", "vehicle_manufacturer",
                              "vehicle_model", "vehicle.number_of_passengers"};

class AnswerDebt : public ::testing::Test {
protected:
    void start(const sRoad& road, const std::function<void(simecu::sScenario&)>& change)
    {
        m_link.reset();
        m_bench.reset();
        simecu::sScenario scenario = simecu::defaultScenario();
        scenario.addressing = road.addressing;
        for (const auto& held : kHeld)
            scenario.params[held.first] = held.second;
        change(scenario);
        m_bench = std::make_unique<CanBench>(scenario);
        ASSERT_TRUE(m_bench->isValid());
        m_link = std::make_unique<cCanLink>();
        m_link->setTimeScale(0.1);
        ASSERT_TRUE(zantor::test::connectTestAdapter(*m_link, road.addressing == simecu::eAddressing::J1939));
        m_link->setRequestTimeScale(kRequestScale);
    }
    void TearDown() override
    {
        if (m_link)
            m_link->disconnectDevice();
    }
    // Reads every name of kOrder and compares it with what the ECU holds:
    // the right value, or for the name it lacks its own refusal.
    void readAllAndCompare()
    {
        for (const char* name : kOrder) {
            SCOPED_TRACE(name);
            QString value, error;
            const bool read = m_link->getParam(QString::fromLatin1(name), value, error);
            const auto held = kHeld.find(name);
            if (held == kHeld.end()) {
                EXPECT_FALSE(read) << "took " << value.toStdString();
                EXPECT_EQ(error.toStdString(),
                          std::string("Failed to read parameter ") + name + ", error code: UDS_RES__REQUEST_OUT_OF_RANGE");
            } else {
                EXPECT_TRUE(read) << error.toStdString();
                EXPECT_EQ(value.toStdString(), held->second);
            }
        }
    }

    zantor::test::TempHome m_home;
    std::unique_ptr<CanBench> m_bench;
    std::unique_ptr<cCanLink> m_link;
};

// Every read by name, repeats too, answered in order later than one, two
// and three time-outs: each name gets its own value or its own refusal.
TEST_F(AnswerDebt, AnswersLaterThanTheirTimeOutsGoToTheirOwnReads)
{
    for (const sRoad& road : kRoads) {
        for (const double late : {1.5, 2.5, 3.5}) {
            SCOPED_TRACE(std::string(road.name) + ", late by " + std::to_string(late) + " time-outs");
            start(road, [late](simecu::sScenario& s) {
                s.lateEveryRead = true;
                s.lateByNameMs = int(late * kTimeoutMs);
            });
            LogCapture log;
            readAllAndCompare();
            EXPECT_TRUE(log.contains(QStringLiteral("(late answer to an earlier request)")));
            m_link->disconnectDevice();
        }
    }
}

// The first read by name is lost (never answered): its second attempt's
// answer is its value, and every read after it goes out once.
TEST_F(AnswerDebt, ALostRequestCostsOneAttemptAndNoValue)
{
    for (const sRoad& road : kRoads) {
        SCOPED_TRACE(road.name);
        start(road, [](simecu::sScenario& s) {
            s.refusals.push_back({0x22, 0xFD0F, simecu::sScenario::kNoAnswer, 1});
        });
        readAllAndCompare();
        EXPECT_EQ(m_bench->ecu().responder().requestCount(0x22), int(std::size(kOrder)) + 1);
        m_link->disconnectDevice();
    }
}

// A unit that never answers costs the request's own attempts and nothing
// more: three calls of ten attempts, each one wait of its time-out, and no
// other wait in between.
TEST_F(AnswerDebt, ASilentUnitCostsOnlyTheAttempts)
{
    const struct {
        sRoad road;
        const char* wait; // the line that ends each attempt's wait
    } cases[] = {{kRoads[0], "[readAnswerWithParse] timeout exceeded"}, {kRoads[1], "Nothing to read"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.road.name);
        start(c.road, [](simecu::sScenario&) {});
        // Connected, then silent for good.
        m_bench->ecu().hold();
        m_bench->hub().clearRecord();
        LogCapture log;
        bool ok = true;
        m_link->makeRequest(m_link->request(QByteArray::fromHex("2EFD042D")), &ok, 15000);
        EXPECT_FALSE(ok);
        EXPECT_EQ(log.count(QString::fromLatin1(c.wait)), 30);
        EXPECT_EQ(log.count(QStringLiteral("Waiting")), 0) << "a wait besides the attempts'";
        EXPECT_EQ(m_bench->hub().recorded().size(), 30u);
        m_link->disconnectDevice();
        m_bench->ecu().release();
    }
}

// An answer still owed when the link disconnects never comes on the next
// connection: its first request takes the first answer of its kind.
TEST_F(AnswerDebt, ADisconnectForgetsWhatWasOwed)
{
    for (const sRoad& road : kRoads) {
        SCOPED_TRACE(road.name);
        start(road, [](simecu::sScenario&) {});
        const bool j1939 = road.addressing == simecu::eAddressing::J1939;
        m_link->setRequestTimeScale(1.0);
        const QByteArray request = m_link->request(QByteArray::fromHex("22FD01"));
        m_bench->ecu().hold();
        bool ok = true;
        // Long enough a time-out that its debt would outlive the reconnection.
        if (j1939)
            m_link->makeRequestJ1939(request, &ok, 2000);
        else
            m_link->makeRequestCAN(request, &ok, 2000, 1);
        ASSERT_FALSE(ok);
        m_link->disconnectDevice();
        const size_t before = m_bench->hub().recorded().size();
        m_bench->ecu().release();
        // The late answer went out while no client was there to take it.
        ASSERT_TRUE(zantor::test::waitUntil([&] { return m_bench->hub().recorded().size() > before; }, 10000));
        ASSERT_TRUE(zantor::test::connectTestAdapter(*m_link, j1939));
        LogCapture log;
        QByteArray answer;
        if (j1939) {
            // One send: a second would hide a first answer taken for a debt.
            answer = m_link->makeRequestJ1939(request, &ok, 5000);
            EXPECT_EQ(log.count(QStringLiteral("Writing cmd:")), 1);
        } else {
            answer = m_link->makeRequestCAN(request, &ok, 5000, 1);
        }
        EXPECT_TRUE(ok);
        EXPECT_EQ(answer.toHex(), QByteArray("62fd0101"));
        EXPECT_FALSE(log.contains(QStringLiteral("(late answer to an earlier request)")));
        m_link->disconnectDevice();
    }
}

// A stop that comes while the link empties the adapter before a request:
// the request is not sent, on ISO-TP and on J1939.
class cStoppedBeforeSend : public zantor::test::cLinkOnFake {
public:
    using cLinkOnFake::cLinkOnFake;
    QThread* asker = nullptr;

protected:
    int discardWaiting() override
    {
        asker->requestInterruption();
        return 0;
    }
};

TEST(AnswerDebtStop, NothingGoesOutAfterAStop)
{
    for (uint8_t protocol : {uint8_t(cCanLink::PROTOCOL_CAN11), uint8_t(cCanLink::PROTOCOL_J1939)}) {
        SCOPED_TRACE(int(protocol));
        zantor::test::sFakeAdapter unit;
        cStoppedBeforeSend link(zantor::test::use(&unit), protocol);
        bool ok = true;
        LogCapture log;
        QThread* asker = QThread::create([&] {
            link.makeRequest(link.request(QByteArray::fromHex("2EFD042D")), &ok, 15000);
        });
        link.asker = asker;
        link.setStopThread(asker);
        asker->start();
        const bool ended = asker->wait(60000);
        zantor::test::use(nullptr);
        if (!ended)
            asker->wait();
        delete asker;
        EXPECT_FALSE(ok);
        EXPECT_TRUE(unit.sent.empty()) << "frames after the stop: " << unit.sent.size();
        EXPECT_TRUE(log.contains(QStringLiteral("Request stopped")));
    }
}

} // namespace
