/*
 * Logs one line through the prefix macro and checks that the captured message carries the prefix
 * unquoted.
 */
#include "runtime/log_prefix.h"
#include "tests/support/log_capture.h"

#include <QDebug>
#include <gtest/gtest.h>

namespace {
void logSomething() { qDebug() << RT_LOG_PREFIX << "value" << QStringLiteral("text") << 42; }
}

TEST(LogPrefix, IsStreamedWithoutQuotes)
{
    zantor::test::LogCapture capture;
    logSomething();
    const QStringList msgs = capture.messages();
    ASSERT_EQ(msgs.size(), 1);
    // "{anonymous}" is GCC's spelling of an unnamed namespace; what follows the colon is left
    // unchecked.
    EXPECT_TRUE(msgs.first().startsWith(QStringLiteral("[void {anonymous}::logSomething() : "))) << msgs.first().toStdString();
    EXPECT_TRUE(msgs.first().endsWith(QStringLiteral("] value \"text\" 42"))) << msgs.first().toStdString();
}
