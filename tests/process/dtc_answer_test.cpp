// The trouble-code list of a "SELF_TEST DTC GET ..." answer: the scanner
// must cut every answer exactly where the unit's first tools cut it with
// their greedy patterns (kept here only as the reference), and a long
// answer must cost no more than its length.
#include "process/dtc_answer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegExp>
#include <QStringList>

#include <random>

namespace {

// The old search: the dialect's pattern from position 0, again behind
// every match whose list is blank.
sDtcListText referenceSearch(const QString& answer, bool newDialect)
{
    QRegExp pattern;
    if (newDialect) {
        pattern = QRegExp(answer.contains(QLatin1String("CRC:")) ? QStringLiteral("(.+)NVR: (.+)\\.\\nCRC: (.+)\\.")
                                                                 : QStringLiteral("(.+)NVR: (.+)\\."));
    } else {
        pattern = QRegExp(QStringLiteral("OK\\. CURRENT DTC: (.+)+\\."));
    }
    for (int pos = 0; (pos = pattern.indexIn(answer, pos)) != -1;) {
        sDtcListText out;
        out.formFound = true;
        out.list = pattern.cap(1).trimmed();
        if (newDialect)
            out.status = pattern.cap(2).trimmed();
        if (out.hasList())
            return out;
        pos += qMax(1, pattern.matchedLength());
    }
    return {};
}

std::string shown(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    out.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    return out.toStdString();
}

// Answers as units give them, in every status and line-end form, with and
// without the CRC line, then noise around them.
QStringList wellFormedAnswers()
{
    const QStringList lists {QStringLiteral("NO_FAILS"), QStringLiteral("9A600009"),
        QStringLiteral("9A600009, 9A6A0009"), QStringLiteral("9A6A000, 9A6A0002"), QStringLiteral("9A60. 0009, 9AZZ0008"),
        QStringLiteral(" \t9A600008 ,9A610002\t"), QString(), QStringLiteral("  ")};
    const QStringList statuses {QStringLiteral("OK"), QStringLiteral("FAIL"), QStringLiteral("ERROR"),
        QStringLiteral("BUSY"), QStringLiteral(" OK "), QStringLiteral("O K"), QStringLiteral("OK.")};
    const QStringList lineEnds {QStringLiteral("\r\n"), QStringLiteral("\n"), QStringLiteral("\r"), QString(),
        QStringLiteral(" ")};
    QStringList out;
    for (const QString& list : lists) {
        out << QStringLiteral("OK. CURRENT DTC: %1.").arg(list);
        out << QStringLiteral("SELF_TEST DTC GET CURRENT\r\nOK. CURRENT DTC: %1.\r\nCLI>").arg(list);
        for (const QString& end : lineEnds) {
            for (const QString& status : statuses) {
                out << list + end + QStringLiteral("NVR: %1.").arg(status);
                out << list + end + QStringLiteral("NVR: %1.").arg(status) + end + QStringLiteral("CRC: 1F2E3D4C.");
                out << list + end + QStringLiteral("NVR: %1.\nCRC: 1F2E3D4C.").arg(status) + end;
                out << QStringLiteral("SELF_TEST DTC GET STORED") + end + list + end + QStringLiteral("NVR: %1.").arg(status)
                        + end + QStringLiteral("CLI>");
            }
        }
    }
    // Two forms in one answer, and markers inside the pieces.
    out << QStringLiteral("9A600009\r\nNVR: OK.\r\n9A610009\r\nNVR: FAIL.")
        << QStringLiteral("NVR: OK.\r\nNVR: OK.") << QStringLiteral("aNVR: xNVR: OK.z.")
        << QStringLiteral("L1\nNVR: OK.\nCRC: 12.\nNVR: X.\nCRC: 34.")
        << QStringLiteral("L1\nNVR: OK.\nCRC: 12.\nNVR: X.\nCRC: .")
        << QStringLiteral("CRC: first\nNVR: OK.") << QStringLiteral("x\nNVR: OK.\nCRC: .\nCRC: 5.")
        << QStringLiteral("OK. CURRENT DTC: a.OK. CURRENT DTC: b.") << QStringLiteral("OK. CURRENT DTC: .")
        << QStringLiteral("OK. CURRENT DTC:  .") << QStringLiteral("OK. CURRENT DTC: x")
        << QStringLiteral("xx OK. CURRENT DTC: a\nb.c") << QStringLiteral("OK. CURRENT DTC: OK. CURRENT DTC: .")
        << QStringLiteral(".NVR: OK.") << QStringLiteral("NVR: OK.") << QStringLiteral(" NVR: OK.")
        << QStringLiteral("\r\nNVR: OK.") << QStringLiteral("x NVR: .") << QStringLiteral("x NVR: ..")
        << QString() << QStringLiteral(".") << QStringLiteral("NVR:OK.") << QStringLiteral("x NVR:  OK.");
    return out;
}

// Every prefix of a few answers: what a cut-off read leaves.
QStringList truncatedAnswers()
{
    const QStringList whole {QStringLiteral("9A600009, 9A6A0009\r\nNVR: OK.\r\nCRC: 1F2E3D4C."),
        QStringLiteral("OK. CURRENT DTC: 9A600009, 9A6A0009."), QStringLiteral("NO_FAILS\r\nNVR: OK.")};
    QStringList out;
    for (const QString& answer : whole) {
        for (int size = 0; size <= answer.size(); ++size)
            out << answer.left(size);
    }
    return out;
}

// Random strings of the pieces the patterns care about (fixed seed).
QStringList noiseAnswers()
{
    const QStringList pieces {QStringLiteral("NVR: "), QStringLiteral("NVR:"), QStringLiteral("."),
        QStringLiteral("\n"), QStringLiteral("\r"), QStringLiteral(" "), QStringLiteral("\t"),
        QStringLiteral("CRC: "), QStringLiteral("CRC:"), QStringLiteral("OK"), QStringLiteral("OK. CURRENT DTC: "),
        QStringLiteral("9A600009"), QStringLiteral(", "), QStringLiteral("x"), QStringLiteral(".\nCRC: ")};
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> piece(0, int(pieces.size()) - 1);
    std::uniform_int_distribution<int> length(0, 24);
    QStringList out;
    for (int i = 0; i < 4000; ++i) {
        QString answer;
        for (int n = length(random); n > 0; --n)
            answer += pieces.at(piece(random));
        out << answer;
    }
    return out;
}

// Long lists without a status, short enough for the old search to finish.
QStringList longAnswersWithoutStatus()
{
    const QString codes = QStringLiteral("9A600009, ").repeated(30);
    return {codes, codes + QStringLiteral("\r\nNVR: "), codes + QStringLiteral("\r\nNVR: OK"),
        QStringLiteral("NVR: a").repeated(50) + QStringLiteral(" ."), QStringLiteral("OK. CURRENT DTC: ") + codes,
        codes + QStringLiteral("\r\nNVR: OK.\r\nCRC: "), QString(300, QLatin1Char(' ')) + QStringLiteral("NVR:")};
}

TEST(DtcAnswer, CutsEveryAnswerWhereTheOldPatternsCutIt)
{
    const QList<QPair<const char*, QStringList>> corpus {
        {"well formed", wellFormedAnswers()},
        {"truncated", truncatedAnswers()},
        {"noise", noiseAnswers()},
        {"long without status", longAnswersWithoutStatus()},
    };
    int withList = 0;
    for (const auto& group : corpus) {
        for (const QString& answer : group.second) {
            for (const bool newDialect : {false, true}) {
                const sDtcListText expected = referenceSearch(answer, newDialect);
                const sDtcListText got = findDtcList(answer, newDialect);
                SCOPED_TRACE(std::string(group.first) + (newDialect ? " new: " : " old: ") + shown(answer));
                ASSERT_EQ(got.hasList(), expected.hasList());
                if (!expected.hasList())
                    continue;
                ++withList;
                EXPECT_EQ(got.list, expected.list);
                EXPECT_EQ(got.status, expected.status);
            }
        }
    }
    // The corpus reaches both outcomes, not only "no list".
    EXPECT_GT(withList, 500);
}

TEST(DtcAnswer, SplitsTheUnitsFormsIntoListAndStatus)
{
    struct sCase {
        const char* answer;
        bool newDialect;
        const char* list;
        const char* status;
    };
    const sCase cases[] = {
        {"9A600009, 9A6A0009\r\nNVR: OK.", true, "9A600009, 9A6A0009", "OK"},
        {"NO_FAILS\r\nNVR: FAIL.", true, "NO_FAILS", "FAIL"},
        {"9A600009\r\nNVR: OK.\nCRC: 1F2E.", true, "9A600009", "OK"},
        {"OK. CURRENT DTC: 9A600009, 9A6A0009.", false, "9A600009, 9A6A0009", ""},
        {"OK. CURRENT DTC: NO_FAILS.\r\nCLI>", false, "NO_FAILS", ""},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.answer);
        const sDtcListText got = findDtcList(QString::fromLatin1(c.answer), c.newDialect);
        ASSERT_TRUE(got.hasList());
        EXPECT_EQ(got.list, QString::fromLatin1(c.list));
        EXPECT_EQ(got.status, QString::fromLatin1(c.status));
    }
    // A blank list is no list, in either dialect.
    EXPECT_FALSE(findDtcList(QStringLiteral(" \r\nNVR: OK."), true).hasList());
    EXPECT_TRUE(findDtcList(QStringLiteral(" \r\nNVR: OK."), true).formFound);
    EXPECT_FALSE(findDtcList(QStringLiteral("OK. CURRENT DTC:  ."), false).hasList());
}

// Sizes at which the old search, retried from every start, would run for
// days: the scanner answers them at once, with a bound no load can reach.
TEST(DtcAnswer, LongAnswersCostNoMoreThanTheirLength)
{
    const int size = 4 * 1024 * 1024;
    const QString codes = QStringLiteral("9A600009, ").repeated(size / 10);
    const QString withoutStatus[] = {codes, codes + QStringLiteral("\r\nNVR: "),
        QStringLiteral("NVR: a").repeated(size / 6) + QStringLiteral(" ."),
        QStringLiteral("OK. CURRENT DTC: ") + codes, codes + QStringLiteral("\r\nNVR: OK.\r\nCRC: ")};
    QElapsedTimer timer;
    timer.start();
    for (const QString& answer : withoutStatus) {
        // "NVR: a...NVR: a ." has the form: its list is the long head.
        const sDtcListText got = findDtcList(answer, true);
        EXPECT_EQ(got.hasList(), answer.startsWith(QLatin1String("NVR: a"))) << shown(answer.right(20));
        EXPECT_FALSE(findDtcList(answer, false).hasList());
    }
    const sDtcListText ended = findDtcList(codes + QStringLiteral("\r\nNVR: OK."), true);
    ASSERT_TRUE(ended.hasList());
    EXPECT_EQ(ended.list.size(), codes.size() - 1);
    EXPECT_EQ(ended.status, "OK");
    EXPECT_LT(timer.elapsed(), 60000);
}

} // namespace
