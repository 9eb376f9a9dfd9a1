// The trouble-code list of a "SELF_TEST DTC GET ..." answer: each piece
// comes from its own line, so a console line the unit prints inside the
// answer never merges into the list; an answer of one line is cut exactly
// where the unit's first tools cut it with their greedy patterns (kept here
// only as the reference); and a long answer costs no more than its length.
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

const QString kOldForm = QStringLiteral("^OK\\. CURRENT DTC: (.+)+\\.");

// One-line answers by the old search: the new dialect's status is a line of
// its own, so such an answer has no list; the old dialect's head must begin
// the answer, and then the old pattern cuts it.
sDtcListText oneLineReference(const QString& answer, bool newDialect)
{
    if (newDialect || !answer.startsWith(QLatin1String("OK. CURRENT DTC: ")))
        return {};
    return referenceSearch(answer, false);
}

// The rules line by line with patterns: the new dialect's status is the
// first line that reads exactly "NVR: S." (S words of letters, digits and
// "_" joined by blanks, blanks around the line), and every such line names
// the same S; when the answer mentions "CRC:", an LF and the line "CRC: V."
// follow right behind its "."; the list is everything in front of it and
// must be one line. The old dialect's form is a line that begins with its
// head, searched line after line.
sDtcListText lineReference(const QString& answer, bool newDialect)
{
    // Each line with where it starts and the line end that follows it.
    QStringList lines;
    QList<int> starts;
    QList<QChar> ends;
    QString line;
    int start = 0;
    for (int i = 0; i < answer.size(); ++i) {
        const QChar ch = answer.at(i);
        if (ch == QLatin1Char('\r') || ch == QLatin1Char('\n')) {
            lines << line;
            starts << start;
            ends << ch;
            line.clear();
            start = i + 1;
        } else {
            line += ch;
        }
    }
    lines << line;
    starts << start;
    ends << QChar();
    if (!newDialect) {
        sDtcListText out;
        for (const QString& text : lines) {
            if (QRegExp(kOldForm).indexIn(text) < 0)
                continue;
            out.formFound = true;
            const sDtcListText found = referenceSearch(text, false);
            if (found.hasList())
                return found;
        }
        return out;
    }
    QRegExp statusLine(QStringLiteral("^[ \\t]*NVR:[ \\t]+([A-Za-z0-9_](?:[A-Za-z0-9_ ]*[A-Za-z0-9_])?)\\.[ \\t]*$"));
    int at = -1;
    QString status;
    for (int i = 0; i < lines.size(); ++i) {
        if (statusLine.indexIn(lines.at(i)) < 0)
            continue;
        if (at < 0) {
            at = i;
            status = statusLine.cap(1);
        } else if (statusLine.cap(1) != status) {
            return {};
        }
    }
    if (at < 0)
        return {};
    if (answer.contains(QLatin1String("CRC:"))
        && (!lines.at(at).endsWith(QLatin1Char('.')) || ends.at(at) != QLatin1Char('\n') || at + 1 >= lines.size()
            || QRegExp(QStringLiteral("^CRC: (.+)\\.")).indexIn(lines.at(at + 1)) < 0))
        return {};
    sDtcListText out;
    out.formFound = true;
    out.status = status;
    const QString part = answer.left(starts.at(at));
    out.list = part.trimmed();
    out.oneLine = QRegExp(QStringLiteral("[^\\r\\n]*(\\r\\n|\\r|\\n)?")).exactMatch(part);
    return out;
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
    // Console lines of the unit, with the words of a status or a list, in
    // front of the list, between list and status and behind the status.
    const QStringList consoleLines {QStringLiteral("[GNSS] fix lost"), QStringLiteral("[DTC] NO_FAILS since boot"),
        QStringLiteral("[NVR] NVR: OK."), QStringLiteral("NVR: FAIL."), QStringLiteral("[DTC] OK. CURRENT DTC: NO_FAILS.")};
    for (const QString& list : lists) {
        for (const QString& console : consoleLines) {
            for (const QString& end : lineEnds.mid(0, 3)) {
                for (const QString& status : statuses) {
                    const QString line = QStringLiteral("NVR: %1.").arg(status);
                    out << console + end + list + end + line << list + end + console + end + line
                        << list + end + line + end + console << list + end + end + line;
                }
                out << console + end + QStringLiteral("OK. CURRENT DTC: %1.").arg(list)
                    << QStringLiteral("OK. CURRENT DTC: %1.").arg(list) + end + console;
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

QList<QPair<const char*, QStringList>> corpus()
{
    return {
        {"well formed", wellFormedAnswers()},
        {"truncated", truncatedAnswers()},
        {"noise", noiseAnswers()},
        {"long without status", longAnswersWithoutStatus()},
    };
}

bool holdsLineEnd(const QString& text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

// Compares the scanner with `reference` over the corpus (only its answers
// of one line, when asked) and counts the answers that gave a list. It
// stops at the first answer that differs.
int compareOverCorpus(sDtcListText (*reference)(const QString&, bool), bool oneLineOnly)
{
    int withList = 0;
    for (const auto& group : corpus()) {
        for (const QString& answer : group.second) {
            if (oneLineOnly && holdsLineEnd(answer))
                continue;
            for (const bool newDialect : {false, true}) {
                const sDtcListText expected = reference(answer, newDialect);
                const sDtcListText got = findDtcList(answer, newDialect);
                SCOPED_TRACE(std::string(group.first) + (newDialect ? " new: " : " old: ") + shown(answer));
                EXPECT_EQ(got.hasList(), expected.hasList());
                // The old search reports a blank list as no form at all.
                if (!oneLineOnly) {
                    EXPECT_EQ(got.formFound, expected.formFound);
                }
                if (expected.hasList()) {
                    ++withList;
                    EXPECT_EQ(got.list, expected.list);
                    EXPECT_EQ(got.status, expected.status);
                    EXPECT_EQ(got.oneLine, expected.oneLine);
                    if (got.oneLine) {
                        EXPECT_FALSE(holdsLineEnd(got.list));
                    }
                    EXPECT_FALSE(holdsLineEnd(got.status));
                }
                if (::testing::Test::HasFailure())
                    return withList;
            }
        }
    }
    return withList;
}

TEST(DtcAnswer, CutsOneLineAnswersWhereTheOldPatternsCutThem)
{
    // The corpus reaches both outcomes, not only "no list".
    EXPECT_GT(compareOverCorpus(oneLineReference, true), 20);
}

TEST(DtcAnswer, TakesEachPieceFromItsOwnLine)
{
    EXPECT_GT(compareOverCorpus(lineReference, false), 500);
}

TEST(DtcAnswer, SplitsTheUnitsFormsIntoListAndStatus)
{
    struct sCase {
        const char* answer;
        bool newDialect;
        const char* list;
        const char* status;
        // The list part holds one line; a console line beside the list
        // (a blank line counts) makes two.
        bool oneLine;
    };
    const sCase cases[] = {
        {"9A600009, 9A6A0009\r\nNVR: OK.", true, "9A600009, 9A6A0009", "OK", true},
        {"NO_FAILS\r\nNVR: FAIL.", true, "NO_FAILS", "FAIL", true},
        {"9A600009\r\nNVR: OK.\nCRC: 1F2E.", true, "9A600009", "OK", true},
        {"OK. CURRENT DTC: 9A600009, 9A6A0009.", false, "9A600009, 9A6A0009", "", true},
        {"OK. CURRENT DTC: NO_FAILS.\r\nCLI>", false, "NO_FAILS", "", true},
        {"9A600009\r\nNVR: OK.\nCRC: 1F2E.\r\n[GNSS] fix lost.", true, "9A600009", "OK", true},
        {"9A600009\r\nNVR: OK.\r\n[GNSS] fix lost", true, "9A600009", "OK", true},
        {"9A600009\r\nNVR: OK.\r\n[GNSS] fix lost.", true, "9A600009", "OK", true},
        {"9A600009\r\nNVR: OK.\r\n[GNSS] sats 5. hdop 1.", true, "9A600009", "OK", true},
        {"9A600009\r\nNVR: OK.\r\n[NVR] NVR: FAIL.", true, "9A600009", "OK", true},
        {"9A600009\r\nNVR: FAIL.\r\n[NVR] NVR: OK.", true, "9A600009", "FAIL", true},
        {"[GNSS] fix lost\r\n9A600009\r\nNVR: OK.", true, "[GNSS] fix lost\r\n9A600009", "OK", false},
        {"[GNSS] fix lost\r\n9A600009, 9A6A0009\r\nNVR: OK.\nCRC: 1F2E.", true,
         "[GNSS] fix lost\r\n9A600009, 9A6A0009", "OK", false},
        {"9A600009\r\n[DTC] NO_FAILS since boot\r\nNVR: OK.", true, "9A600009\r\n[DTC] NO_FAILS since boot", "OK",
         false},
        {"NO_FAILS\r\n\r\nNVR: OK.", true, "NO_FAILS", "OK", false},
        {"[GNSS] fix lost\nNO_FAILS\nNVR: FAIL.", true, "[GNSS] fix lost\nNO_FAILS", "FAIL", false},
        {"[GNSS] fix lost.\r\nOK. CURRENT DTC: 9A600009.", false, "9A600009", "", true},
        {"OK. CURRENT DTC: 9A600009.\r\n[GNSS] fix lost.", false, "9A600009", "", true},
        {"OK. CURRENT DTC: NO_FAILS.\r\n[GNSS] sats 5. hdop 1.\r\n", false, "NO_FAILS", "", true},
        {"[DTC] OK. CURRENT DTC: NO_FAILS.\r\nOK. CURRENT DTC: 9A600009.", false, "9A600009", "", true},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(shown(QString::fromLatin1(c.answer)));
        const sDtcListText got = findDtcList(QString::fromLatin1(c.answer), c.newDialect);
        ASSERT_TRUE(got.hasList());
        EXPECT_EQ(got.list, QString::fromLatin1(c.list));
        EXPECT_EQ(got.status, QString::fromLatin1(c.status));
        EXPECT_EQ(got.oneLine, c.oneLine);
    }
    // A blank list is no list, in either dialect.
    EXPECT_FALSE(findDtcList(QStringLiteral(" \r\nNVR: OK."), true).hasList());
    EXPECT_TRUE(findDtcList(QStringLiteral(" \r\nNVR: OK."), true).formFound);
    EXPECT_FALSE(findDtcList(QStringLiteral("OK. CURRENT DTC:  ."), false).hasList());
    // The old dialect's list ends on its own line: a "." further down is not its end.
    EXPECT_FALSE(findDtcList(QStringLiteral("OK. CURRENT DTC: 9A600009\r\n[GNSS] fix lost."), false).formFound);
    // A console line where the whole answer should be has no form, nor has
    // one that holds the forms among its words.
    EXPECT_FALSE(findDtcList(QStringLiteral("[GNSS] fix lost.\r\n"), true).formFound);
    EXPECT_FALSE(findDtcList(QStringLiteral("[GNSS] fix lost.\r\n"), false).formFound);
    EXPECT_FALSE(findDtcList(QStringLiteral("9A600009\r\n[NVR] NVR: OK."), true).formFound);
    EXPECT_FALSE(findDtcList(QStringLiteral("[DTC] OK. CURRENT DTC: NO_FAILS."), false).formFound);
    // Two status lines that disagree leave the read unknown.
    EXPECT_FALSE(findDtcList(QStringLiteral("NO_FAILS\r\nNVR: OK.\r\nNVR: FAIL."), true).formFound);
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
        EXPECT_FALSE(findDtcList(answer, true).hasList()) << shown(answer.right(20));
        EXPECT_FALSE(findDtcList(answer, false).hasList());
    }
    const sDtcListText ended = findDtcList(codes + QStringLiteral("\r\nNVR: OK."), true);
    ASSERT_TRUE(ended.hasList());
    EXPECT_EQ(ended.list.size(), codes.size() - 1);
    EXPECT_EQ(ended.status, "OK");
    EXPECT_LT(timer.elapsed(), 60000);
}

} // namespace
