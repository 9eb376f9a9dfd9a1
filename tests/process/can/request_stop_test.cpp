// A stop of the thread that makes a request to a silent unit (the ECU held
// on the virtual bus): the wait for the answer ends at once and no further
// attempt or call of the request goes out, on ISO-TP and on J1939.
#include "process/can/can_link.h"
#include "tests/process/can/can_bench.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"
#include "tests/support/temp_home.h"

#include <QThread>
#include <gtest/gtest.h>

namespace {

using zantor::test::CanBench;
using zantor::test::LogCapture;

TEST(RequestStop, StopEndsTheWaitAndEveryFurtherAttempt)
{
    for (simecu::eAddressing addressing : {simecu::eAddressing::Bit11, simecu::eAddressing::J1939}) {
        const bool j1939 = addressing == simecu::eAddressing::J1939;
        SCOPED_TRACE(j1939 ? "J1939" : "11-bit");
        zantor::test::TempHome home;
        simecu::sScenario scenario = simecu::defaultScenario();
        scenario.addressing = addressing;
        CanBench bench(scenario);
        ASSERT_TRUE(bench.isValid());
        cCanLink link;
        ASSERT_TRUE(zantor::test::connectTestAdapter(link, j1939));
        bench.hub().clearRecord();
        bench.ecu().hold();

        LogCapture log;
        bool ok = true;
        QByteArray answer = "untouched";
        // The run's own time-out: without the stop, 3 calls of 10 attempts
        // (10 sends on J1939) would each wait it out.
        QThread* asker = QThread::create([&] { answer = link.makeRequest(link.request(QByteArray::fromHex("22FD01")), &ok, 15000); });
        link.setStopThread(asker);
        asker->start();
        ASSERT_TRUE(zantor::test::waitUntil([&] { return !bench.hub().recorded().empty(); }, 10000));
        asker->requestInterruption();
        // Far below one attempt's 15 s, let alone all of them.
        const bool ended = asker->wait(5000);
        if (!ended) {
            bench.ecu().release(); // the answer ends it
            asker->wait();
        }
        delete asker;
        EXPECT_TRUE(ended) << "the stop did not end the wait";
        EXPECT_FALSE(ok);
        EXPECT_TRUE(answer.isEmpty());
        EXPECT_EQ(bench.hub().recorded().size(), 1u) << "a request went out after the stop";
        EXPECT_TRUE(log.contains(QStringLiteral("Request stopped")));
        bench.ecu().release();
        link.disconnectDevice();
    }
}

} // namespace
