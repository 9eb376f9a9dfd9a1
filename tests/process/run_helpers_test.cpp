// The run's small helpers: switch lookup, byte text, documents path, UDS
// names and the run's counters.
#include "process/run_helpers.h"
#include "tests/support/temp_home.h"

#include <QDir>
#include <gtest/gtest.h>

#include <limits>

TEST(RunHelpers, LoopStartIsOneWholeCaseSensitiveArgument)
{
    EXPECT_TRUE(isLoopStart({QStringLiteral("zantor"), QStringLiteral("in.ini"), QStringLiteral("/loop_start")}));
    EXPECT_FALSE(isLoopStart({QStringLiteral("/LOOP_START")}));
    // A comparison by prefix would wrongly accept this one.
    EXPECT_FALSE(isLoopStart({QStringLiteral("/loop_start=1")}));
    EXPECT_FALSE(isLoopStart(QStringList()));
}

TEST(RunHelpers, HexStringIsUpperCasePairsSeparatedByOneBlank)
{
    // Bytes from 0x80 up catch a sign extension: a signed char widened to int would print AB as
    // FFFFFFAB.
    EXPECT_EQ(hexString(QByteArray("\x01\xAB\xFF", 3)), QStringLiteral("01 AB FF"));
    // A value below 0x10 keeps its leading zero, so each byte takes two digits.
    EXPECT_EQ(hexString(QByteArray("\x0a", 1)), QStringLiteral("0A"));
    EXPECT_EQ(hexString(QByteArray()), QString());
}

TEST(RunHelpers, DocumentsPathOfANameAndOfNothing)
{
    // No name gives no path, rather than the bare documents folder.
    EXPECT_EQ(documentsFilePath(QString()), QString());
    const QString path = documentsFilePath(QStringLiteral("result.ini"));
    // The folder differs by user and machine, so only its being absolute and the file name at its
    // end are checked.
    EXPECT_TRUE(QDir::isAbsolutePath(path));
    EXPECT_TRUE(path.endsWith(QStringLiteral("/result.ini")));
}

TEST(RunHelpers, UdsNegativeAnswerNames)
{
    // The last two rows are codes without a name, one amid the range and one at its top; both must
    // give "?" and not a neighbour's name.
    const struct {
        unsigned char code;
        const char* name;
    } cases[] = {{0x00, "UDS_RES__OK"},
                 {0x11, "UDS_RES__SERVICE_NOT_SUPPORTED"},
                 {0x12, "UDS_RES__SUBFUNCTION_NOT_SUPPORTED"},
                 {0x13, "UDS_RES__LENGTH_OR_FORMAT"},
                 {0x22, "UDS_RES__CONDITIONS"},
                 {0x24, "UDS_RES__REQUEST_SEQUENCE"},
                 {0x31, "UDS_RES__REQUEST_OUT_OF_RANGE"},
                 {0x33, "UDS_RES__ACCESS_DENIED"},
                 {0x35, "UDS_RES__INVALID_KEY"},
                 {0x36, "UDS_RES__ATTEMPTS_EXCEEDED"},
                 {0x37, "UDS_RES__DELAY_NOT_EXPIRED"},
                 {0x72, "UDS_RES__GENERAL_PROGRAMMING"},
                 {0x78, "UDS_RES__RESPONSE_PENDING"},
                 {0x7F, "UDS_RES__SERVICE_NOT_SUPPORTED_IN_ACTIVE_SESSION"},
                 {0x10, "?"},
                 {0xFF, "?"}};
    // The cast makes a failure print the code as a number; an unsigned char would print as a
    // character.
    for (const auto& c : cases)
        EXPECT_EQ(udsResultName(c.code), QString::fromLatin1(c.name)) << int(c.code);
}

TEST(RunHelpers, CountersCountUpAndStayAtTheirLargestValue)
{
    constexpr int kMax = std::numeric_limits<int>::max();
    const struct {
        int before;
        int after;
    } cases[] = {{0, 1}, {41, 42}, {kMax - 1, kMax}, {kMax, kMax}};
    // The counter is changed in place through a reference. The last row is the edge: adding 1 to
    // the largest int would be signed overflow, which is undefined, so the value has to stay as it
    // is.
    for (const auto& c : cases) {
        int counter = c.before;
        countUp(counter);
        EXPECT_EQ(counter, c.after) << c.before;
    }
}
