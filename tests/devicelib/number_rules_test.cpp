// Number rules as tables: board numbers, check digits, board type
// notations, user numbers and short factory codes (Latin and Cyrillic).
#include "devicelib/number_rules.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace {

using namespace devicelib::utils;
using zantor::test::LogCapture;

TEST(BoardNumber, ParsesAndRemapsOrRefuses)
{
    struct sCase {
        const char* bn;
        bool ok;
        const char* line;
        const char* platform;
        const char* raw;
        const char* type;
        const char* serial;
        const char* bom;
    };
    // The accepted numbers read by position, counted from 0: 2 to 4 are the raw type, 5 is the bom
    // and 6 to 11 the serial. In 3551512345678 that gives 515, 1 and 234567; the closing 8 of the
    // 13-character form goes into none of them. The type is the platform plus the raw type, after
    // a remap such as 515 to 513.
    const sCase cases[] = {
        {"3551512345678", true, "Changing board type from \"515\" to 513", "7.18", "515", "7.18.513", "234567", "1"},
        {"252027654321", true, "Changing board type from \"202\" to 200", "7.22", "202", "7.22.200", "654321", "7"},
        {"444009000001", true, "BT: \"8.50.400\"", "8.50", "400", "8.50.400", "000001", "9"},
        {"333700111111", true, "BT: \"6.18.370\"", "6.18", "370", "6.18.370", "111111", "0"},
        {"35551234567", false, "Invalid BN size", "", "", "", "", ""},
        {"15551234567", false, "Invalid BN size", "", "", "", "", ""},
        {"155512345678", false, "Invalid BN: number should start from 2, 3 or 4", "", "", "", "", ""},
        {"305512345678", false, "Possible FN instead of BN", "", "", "", "", ""},
        {"319512345678", false, "This platform is not supported: 9", "", "", "", "", ""},
    };
    for (const sCase& c : cases) {
        LogCapture log;
        QString platform = "", raw = "", type = "", serial = "", bom = "";
        // The refusals also fix the order of the checks: 15551234567 is both too short and starts
        // with 1, and the size is what gets reported. The outputs start empty and have to be empty
        // after a refusal, so no half-parsed number reaches the caller.
        EXPECT_EQ(parseBoardNumber(c.bn, platform, raw, type, serial, bom), c.ok) << c.bn;
        EXPECT_TRUE(log.contains(c.line)) << c.bn << "\n" << log.dump().toStdString();
        EXPECT_EQ(platform, c.platform) << c.bn;
        EXPECT_EQ(raw, c.raw) << c.bn;
        EXPECT_EQ(type, c.type) << c.bn;
        EXPECT_EQ(serial, c.serial) << c.bn;
        EXPECT_EQ(bom, c.bom) << c.bn;
    }
}

TEST(CheckDigit, Ean13OverTheFirstTwelve)
{
    struct sCase {
        const char* number;
        bool ok;
        const char* line;
    };
    // Weights 1 and 3 alternate over the first twelve digits. For 400638133393 the sums are 20 and
    // 23, so 20 + 3 * 23 = 89, and 1 is missing to the next ten. When nothing is missing the digit
    // is 0, not 10. Twelve characters pass with a note, as there is no check digit to compare.
    const sCase cases[] = {
        {"4006381333931", true, "CRC OK"},
        {"4006381333932", false, "CRC mistmach, input: 2, calculated: 1"},
        {"1000000000009", true, "CRC OK"}, // sum 9+... -> check digit
        {"0000000000000", true, "CRC OK"}, // sum ends in 0 -> 0
        {"A00000000000B", true, "CRC OK"}, // non-digits read as 0
        {"400638133393", true, "Number scanned without CRC"},
        {"40063813339", false, "Number size is incorrect: 11"},
    };
    for (const sCase& c : cases) {
        LogCapture log;
        EXPECT_EQ(checkNumbersCRC(c.number), c.ok) << c.number;
        EXPECT_TRUE(log.contains(c.line)) << c.number << "\n" << log.dump().toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Checking number: %1, size = %2").arg(c.number).arg(qstrlen(c.number))));
    }
}

TEST(BoardTypeNotation, TableAndPassThrough)
{
    const std::pair<const char*, const char*> cases[] = {
        {"7.18.513", "02.50.13.00"}, {"7.18.505", "02.50.13.00"}, {"7.18.519", "02.50.13.00"},
        {"7.18.520", "02.50.13.00"}, {"7.18.570", "02.50.70.00"}, {"7.18.571", "02.50.70.00"},
        {"7.18.518", "02.50.17.00"}, {"7.22.200", "02.51.00.00"}, {"8.50.400", "04.30.00.00"},
        {"02.50.13.00", "02.50.13.00"}, {"7.18.999", ""}, {"02.50.13.0", ""}, {"7.18.513 ", ""},
    };
    // The match is exact: a trailing blank or a missing last digit gives an empty result and a
    // critical line. A type already in the new notation is returned as it is, with a warning, so
    // converting twice does no harm.
    for (const auto& [in, out] : cases) {
        LogCapture log;
        EXPECT_EQ(makeNewBoardType(in), out) << in;
        if (QString(in) == "02.50.13.00") {
            EXPECT_TRUE(log.contains(QtWarningMsg, "oldBoardType passed in new format:"));
        }
        if (QString(out).isEmpty()) {
            EXPECT_TRUE(log.contains(QtCriticalMsg, "unsupported board type for convert:")) << in;
        }
    }
}

TEST(UserNumber, TwelveCharactersOnly)
{
    // The leading 99 and the character at position 5, counted from 0, are dropped: 99 012 3 456789
    // becomes 012456789. Twelve characters thus give nine, and the leading zero stays because the
    // result is text.
    EXPECT_EQ(makeNewUserNumber("990123456789"), "012456789");
    for (const char* bad : {"99012345678", "9901234567890", ""}) {
        LogCapture log;
        EXPECT_EQ(makeNewUserNumber(bad), "") << bad;
        EXPECT_TRUE(log.contains(QStringLiteral("Wrong factory number size. Should be 12, got %1").arg(qstrlen(bad))));
    }
}

TEST(ShortFactoryCode, Base34WithBothKeyboardLayouts)
{
    struct sCase {
        QString code;
        bool ok;
        const char* number;
        const char* line;
    };
    const sCase cases[] = {
        {"XA0000", true, "990000000000", ""},
        {"xa0001", true, "990000000001", ""},
        {"XA0010", true, "990000000034", ""},
        {"XAZZZZ", true, "9900001336335", ""},
        {"XAR000", true, "990000982600", ""}, // 25 * 39304 = 982600, six digits
        {"XAS000", true, "9900001021904", ""}, // 26 * 39304: seven digits
        {QString::fromUtf8("ЧФ0А0Я"), true, "990000017373", ""}, // А=F(15)*1156 + Я=Z(33)
        {QString::fromUtf8("чф0а0я"), true, "990000017373", ""},
        {"XA0F0Z", true, "990000017373", ""},
        {"XA00I0", false, "", "Unknown letter found: I"},
        {"XA000O", false, "", "Unknown letter found: O"},
        {"XB0000", false, "", "Unknown prefix:"},
        {"XA000", false, "", ""},
    };
    for (const sCase& c : cases) {
        LogCapture log;
        const auto answer = parseOstrelNumber(c.code);
        EXPECT_EQ(answer.ok, c.ok) << c.code.toStdString();
        EXPECT_EQ(answer.text, c.number) << c.code.toStdString();
        EXPECT_TRUE(log.contains(c.line)) << c.code.toStdString() << log.dump().toStdString();
    }
}

TEST(ShortFactoryCode, EveryCyrillicKeyMatchesItsLatinLetter)
{
    const QString latin = "ABCDEFGHJKLMNPQRSTUVWXYZ";
    const QString cyrillic = QString::fromUtf8("фисвуапролдьтзйкыегмцчня");
    for (int i = 0; i < latin.size(); ++i) {
        // Only the last position varies, so the number ends in the plain value of the letter, from
        // 10 for A to 33 for Z. The two strings are aligned by index: a letter added to one needs
        // its key in the other at the same place.
        const auto a = parseOstrelNumber(QStringLiteral("XA000") + latin[i]);
        const auto b = parseOstrelNumber(QStringLiteral("XA000") + cyrillic[i]);
        ASSERT_TRUE(a.ok && b.ok) << i;
        EXPECT_EQ(a.text, b.text) << latin[i].toLatin1();
        EXPECT_EQ(a.text.right(2).toInt(), 10 + i);
    }
}

} // namespace

TEST(ImeiCheck, LuhnOverTheZeroPaddedForm)
{
    // From the left, each second digit is doubled, 9 is taken off a result above 9, and the sum
    // has to end in 0. The first number gives 60. Swapping its leading 4 and 9 turns 4 + 9 into 9
    // + 8, so the sum is 64 and it fails. Zeros alone add up to 0 and would pass, so they need a
    // refusal of their own.
    const std::pair<const char*, bool> cases[] = {
        {"490154203237518", true},
        {"490154203237517", false},  // last digit off by one
        {"490154203237538", false},  // one digit damaged inside
        {"940154203237518", false},  // two digits swapped
        {"861234567890127", true},
        {"861234567890123", false},
        {"12345678903", true},       // shorter: checked as 000012345678903
        {"12345678904", false},
        {"0", false},                // all zeros: a module whose IMEI was never written
        {"000000000000000", false},
        {"00000000000000", false},
        {"", false},
        {"4901542032375180", false}, // 16 digits
        {"49015420323751 ", false},
        {"4901542O3237518", false},  // a letter O for a zero
        {"-90154203237518", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidImei(QString::fromLatin1(c.first)), c.second) << c.first;
}

TEST(FactoryNumberCheck, LettersAndDigitsOfAnyLength)
{
    // Several bad entries are eleven good digits plus one bad character, twelve in all, so their
    // refusal cannot come from the length. The control characters are appended as QChar to keep
    // them visible in the source.
    const std::pair<QString, bool> cases[] = {
        {"123456789012", true},
        {"AB12cd", true},          // not 12 characters: the user number judges the length
        {"7", true},
        {"", false},
        {"[GNSS] fix lost", false}, // a console line of the unit
        {"1234 56789012", false},
        {"123456789012.", false},
        {QString("12345678901") + QChar(0x07), false},
        {QString("12345678901") + QChar(0x1B), false},
        {QString::fromUtf8("12345678901Ж"), false}, // a letter, not an ASCII one
        {QString::fromUtf8("12345678901²"), false},  // a digit to Unicode, not to the report
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidFactoryNumber(c.first), c.second) << c.first.toStdString();
}
