// Inputs the fuzz harnesses of the device command library found, each
// reduced to what shows the fault.
#include "devicelib/device_commands.h"
#include "devicelib/param_templates.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

namespace {

using namespace devicelib::utils;

// The generated parameter files cross to the plug-ins as a doubly linked
// list; every node must know the one before it, not only the head.
TEST(FuzzFindings, GeneratedParameterFilesAreLinkedBothWays)
{
    const QByteArray xml = R"(<params version="2"><files/><set id="param">
<param id="number_device" type="number">555</param></set><set id="b"/></params>)";
    sTemplate t = parseParamTemplate(xml, "", "", false, "");
    ASSERT_TRUE(t.ok);
    const param_file_t* previous = nullptr;
    const param_file_t* last = nullptr;
    int count = 0;
    for (const param_file_t* node = t.paramFiles; node; node = node->next, ++count) {
        EXPECT_EQ(node->prev, previous) << "node " << count << " " << node->name;
        previous = node;
        last = node;
    }
    EXPECT_EQ(count, 4);
    int back = 0;
    for (const param_file_t* node = last; node && back <= count; node = node->prev)
        ++back;
    EXPECT_EQ(back, count);
    freeParamFiles(&t.paramFiles);
}

// A long answer that holds "NVR:" but no status: the grammar tried every
// start of the text and took tens of seconds per call in a release build.
TEST(FuzzFindings, LongAnswerWithoutStatusIsRefusedAtOnce)
{
    const QString answers[] = {QStringLiteral("NVR: a").repeated(3333) + QStringLiteral(" ."),
        QString(9000, QLatin1Char(' ')) + QStringLiteral("NVR:") + QString(9000, QLatin1Char(' '))};
    for (const QString& answer : answers) {
        zantor::test::LogCapture log;
        QString status;
        QString value;
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(devicelib::checkNewCLIAnswer(answer, status, value));
        EXPECT_LT(timer.elapsed(), 10000) << "a few seconds, not minutes";
        EXPECT_TRUE(log.contains(QtCriticalMsg, "Incorrect answer format"));
        EXPECT_TRUE(status.isEmpty() && value.isEmpty());
    }
    // The same length with a status still splits.
    QString status;
    QString value;
    const QString longValue(19990, QLatin1Char('x'));
    EXPECT_TRUE(devicelib::checkNewCLIAnswer(longValue + QStringLiteral("\r\nNVR: OK.\r\n"), status, value));
    EXPECT_EQ(status, "OK");
    EXPECT_EQ(value, longValue);
}

} // namespace
