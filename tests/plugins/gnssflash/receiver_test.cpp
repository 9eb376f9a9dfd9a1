// The simulated receiver's firmware loader judged by a ZMODEM sender that is
// not ours: lrzsz's `sz -c` sends a command frame and exits with the number
// the receiver answers, so the receiver's command side is checked without
// the plug-in's engine.
#include "sim/receiver/teseo_receiver.h"
#include "sim/unitcli/fd_server.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

namespace {

TEST(TeseoReceiverCommands, LrzszSenderGetsEachAnswerAsItsExitStatus)
{
    if (QStandardPaths::findExecutable(QStringLiteral("sz")).isEmpty())
        GTEST_SKIP() << "lrzsz is not installed";
    zantor::test::PtyPair pty;
    ASSERT_TRUE(pty.isValid());
    sim::cTeseoReceiver receiver;
    receiver.setAnswer(QStringLiteral("BOOT_VER"), 5);
    receiver.setAnswer(QStringLiteral("START_ADDR"), 200);
    sim::cFdServer server(pty.masterFd(), receiver);
    // BOOT off and a RESET pulse start the firmware loader.
    receiver.setLine(QStringLiteral("RTS"), false);
    receiver.setLine(QStringLiteral("DTR"), true);
    receiver.setLine(QStringLiteral("DTR"), false);

    const struct {
        const char* command;
        int answer;
    } cases[] = {{"WHO_IS_THERE", 1}, {"BOOT_VER", 5}, {"HW_VER", 0x11}, {"FW_VER", 0x22}, {"START_ADDR", 200}};
    for (const auto& c : cases) {
        QProcess sz;
        sz.setStandardInputFile(pty.slavePath());
        sz.setStandardOutputFile(pty.slavePath());
        sz.setStandardErrorFile(QProcess::nullDevice());
        sz.start(QStringLiteral("sz"), {QStringLiteral("-q"), QStringLiteral("-c"), QString::fromLatin1(c.command)});
        ASSERT_TRUE(sz.waitForStarted(5000)) << c.command;
        ASSERT_TRUE(sz.waitForFinished(30000)) << c.command;
        EXPECT_EQ(sz.exitStatus(), QProcess::NormalExit) << c.command;
        EXPECT_EQ(sz.exitCode(), c.answer) << c.command;
    }
    EXPECT_EQ(receiver.commands(), QStringList({"WHO_IS_THERE", "BOOT_VER", "HW_VER", "FW_VER", "START_ADDR"}));
}

} // namespace
