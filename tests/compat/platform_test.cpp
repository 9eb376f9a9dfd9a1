#include "compat/platform.h"

#include <gtest/gtest.h>

TEST(PlatformNames, SplitsNativeArgumentsWithoutAShell)
{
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
