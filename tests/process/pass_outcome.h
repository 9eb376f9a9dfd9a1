#pragma once
// The verdict of the one pass a run finished, as the signal and the report
// give it: success exactly for code 0, then code, step and description,
// and a failure's description in a critical log line.
#include "tests/process/pass_support.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace proctest {

inline void expectPassOutcome(const cRunDriver& driver, const zantor::test::LogCapture& log, int code, int step,
                              const std::string& description)
{
    ASSERT_EQ(driver.finished.count(), 1);
    EXPECT_EQ(driver.finished.at(0).at(0).toBool(), code == 0) << log.dump().toStdString();
    const QString report = driver.reportPath();
    EXPECT_EQ(reportValue(report, "RESULTS/ResultCode").toInt(), code);
    EXPECT_EQ(reportValue(report, "RESULTS/TestNum").toInt(), step);
    EXPECT_EQ(reportValue(report, "RESULTS/ResultDescription").toString().toStdString(), description);
    if (code != 0 && !description.empty()) {
        EXPECT_TRUE(log.contains(QtCriticalMsg, QString::fromStdString(description)));
    }
}

} // namespace proctest
