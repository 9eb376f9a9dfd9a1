/*
 * Checks how a native argument string is split, how a command line is handed to the shell, and
 * which arguments count as slash switches.
 */
#include "compat/platform.h"

#include <gtest/gtest.h>

TEST(PlatformNames, SplitsNativeArgumentsWithoutAShell)
{
    // The quotes group two words and are dropped, while $HOME and the semicolon stay plain text,
    // so 3 arguments come out.
    const QStringList args = compat::splitNativeArguments(QStringLiteral("-a \"two words\" $HOME;rm"));
    ASSERT_EQ(args.size(), 3);
    EXPECT_EQ(args.at(1), QStringLiteral("two words"));
    EXPECT_EQ(args.at(2), QStringLiteral("$HOME;rm"));
}

TEST(PlatformNames, InterpreterRunsOneCommandLine)
{
    EXPECT_EQ(compat::commandInterpreter(), QStringLiteral("/bin/sh"));
    EXPECT_EQ(compat::commandInterpreterArgs(QStringLiteral("echo hi")),
              (QStringList {QStringLiteral("-c"), QStringLiteral("echo hi")}));
}

TEST(PlatformNames, SwitchesAreSlashWordsAndAbsolutePathsAreNot)
{
    // "/tmp/input.ini" starts with a slash too, so the first character alone cannot decide.
    const struct {
        const char* argument;
        bool isSwitch;
    } cases[] = {{"/loop_start", true},       {"/remote:10.0.0.1:7000", true}, {"/ble=AA:BB", true},
                 {"/tmp/input.ini", false},   {"input.ini", false},            {"", false},
                 {"./in/put.ini", false}};
    for (const auto& c : cases)
        EXPECT_EQ(compat::isSwitchArgument(QString::fromLatin1(c.argument)), c.isSwitch) << c.argument;
}
