// The launcher: Windows quoting by table, the module shell's quoting as
// /bin/sh reads it, and hostile paths reaching the stand-in debug bridge as
// one argument and one shell word with nothing else run.
#include "plugins/modemflash/file_ops.h"
#include "plugins/modemflash/launcher.h"
#include "plugins/modemflash/work_tree.h"
#include "sim/lte/sh_words.h"
#include "tests/plugins/modemflash/modem_fixture.h"
#include "tests/support/process_helpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

// Backslashes are doubled only where a quote follows them, be it one in the text or the closing
// one: the two before the quote in the seventh case become four, and a fifth escapes the quote
// itself. In "C:\my dir\" the blank forces quotes, so the last backslash is doubled, while
// "C:\dir\" stays bare. An empty argument needs its pair of quotes or it would vanish from the
// line.
TEST(MfLauncherQuoting, WindowsArgumentsFollowTheRuntimeParser)
{
    struct sCase {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"with blank", "\"with blank\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir\\", "C:\\dir\\"},
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"tab\there", "\"tab\there\""},
        {"a&b|c", "a&b|c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(launch__win_quote_arg(c.arg), c.quoted) << c.arg;
    // Pieces are quoted one by one and joined by single blanks, so the serial stays bare while the
    // program's path and the last argument get quotes.
    EXPECT_EQ(launch__win_command_line("C:\\Program Files\\adb.exe", {"-s", "0123456789ABCDEF", "a b"}),
              "\"C:\\Program Files\\adb.exe\" -s 0123456789ABCDEF \"a b\"");
}

// Shared by the shell quoting test and the module test. The entries with a touch command would
// create /pwned if a shell ever ran them; the blank, the line feed and the star would instead
// split or expand the path.
const char* const kHostile[] = {
    "/data/with blank",
    "/data/it's",
    "/data/semi;touch /pwned",
    "/data/$(touch /pwned)",
    "/data/a && touch /pwned",
    "/data/line\nfeed",
    "/data/`touch /pwned`",
    "/data/star*",
};

// What /bin/sh makes of a text: its words, one a line in a NUL-separated dump.
QStringList shWords(const QString& text)
{
    QProcess sh;
    // The text is appended unquoted so that sh itself does the splitting. printf uses its format
    // again for each word, and ends each with a NUL because a word may hold a line feed.
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s\\0' ") + text});
    sh.waitForFinished(10000);
    QList<QByteArray> raw = sh.readAllStandardOutput().split('\0');
    // Each word ends in a NUL, so the split leaves an empty piece at the end: "a\0b\0" gives "a",
    // "b" and "", and the last is no word.
    raw.removeLast();
    QStringList words;
    for (const auto& w : raw)
        words << QString::fromUtf8(w);
    return words;
}

TEST(MfLauncherQuoting, ShellQuotingGivesOneWordAsShAndTheStandInRead)
{
    for (const char* path : kHostile) {
        const std::string quoted = launch__sh_quote(path);
        EXPECT_EQ(shWords(QString::fromStdString(quoted)), QStringList {QString::fromUtf8(path)}) << path;
        std::vector<sim::lte::sShToken> tokens;
        ASSERT_TRUE(sim::lte::shSplit("rm " + quoted, tokens));
        // Fatal on a mismatch, because the next lines index the second token.
        ASSERT_EQ(tokens.size(), 2u) << path;
        EXPECT_EQ(tokens[1].text, path);
        // A star inside quotes must be read as plain text; taken as a pattern, "/data/star*" could
        // match other files of the module.
        EXPECT_FALSE(tokens[1].hasUnquotedStar());
    }
}

TEST(MfLauncherQuoting, StandInSplitsLikeSh)
{
    const char* const texts[] = {
        "a 'b c' \"d e\" f\\ g",
        "x'y'\"z\" 'it'\\''s'",
        "\"a\\\"b\" \"c\\\\d\" \"$e\"",
    };
    for (const char* text : texts) {
        std::vector<sim::lte::sShToken> tokens;
        ASSERT_TRUE(sim::lte::shSplit(text, tokens));
        QStringList ours;
        for (const auto& t : tokens)
            ours << QString::fromStdString(t.text);
        QString forSh = QString::fromUtf8(text);
        forSh.replace(QStringLiteral("$e"), QStringLiteral("\\$e"));
        QStringList theirs = shWords(forSh);
        EXPECT_EQ(ours, theirs) << text;
    }
}

class MfLauncherRun : public ModemFixture {};

TEST_F(MfLauncherRun, OutputFileGetsBothStreamsAndArgumentsStayWhole)
{
    bind("ADB");
    const QString out = tmp() + QStringLiteral("/out.txt");
    launch_t cmd;
    cmd.program = "/bin/sh";
    // After -c and the script, sh takes the next word as $0, so "sh" is not part of "$@" and the
    // output begins with "a b".
    cmd.args = {"-c", "printf '%s|' \"$@\"; echo err >&2", "sh", "a b", "c'd", "$(x)"};
    cmd.work_dir = tmp().toStdString();
    cmd.output_file = out.toStdString();
    ASSERT_TRUE(launch__run(cmd));
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // printf writes its three words to standard output before echo writes to standard error, so
    // one file holding both streams ends in "err" and a line feed.
    EXPECT_EQ(f.readAll(), QByteArray("a b|c'd|$(x)|err\n"));
    EXPECT_TRUE(fakehost::logContains("Start execution: /bin/sh"));
    EXPECT_TRUE(fakehost::logContains("execution complete..."));

    launch_t missing;
    missing.program = "/nonexistent/program";
    EXPECT_FALSE(launch__run(missing));
    EXPECT_TRUE(fakehost::logContains("Can't start /nonexistent/program"));
}

TEST_F(MfLauncherRun, HostilePathsReachTheModuleAsOneWordAndNothingElseRuns)
{
    bind("ADB");
    for (const char* path : kHostile) {
        // Records are cleared for each path, so the checks below see only the calls made for this
        // one.
        m_module->clearRecords();
        m_module->putFile(path, "x");
        EXPECT_EQ(device()->fs__file__delete(m_dev, context(0), path), RT_TRUE) << path;
        EXPECT_FALSE(m_module->exists(path)) << path;
        char* listing = nullptr;
        // The file is gone by now, yet the listing still has to report RT_TRUE. It is called for
        // the path it sends to the module, which is checked at the "cd" below.
        EXPECT_EQ(device()->fs__folder__enum(m_dev, context(0), path, &listing), RT_TRUE);
        // The listing comes from the host's allocator, so it goes back through the host's free.
        fakehost::core()->free(listing);
        const auto calls = m_module->calls();
        bool sawRm = false;
        for (const auto& call : calls) {
            // A call reads "-s", serial, "shell", command. The size is tested before the fourth
            // word is indexed, and exactly four words mean the whole command travelled as one
            // argument.
            if (call.size() > 3 && call[2] == QLatin1String("shell") && call[3].startsWith(QLatin1String("rm "))) {
                EXPECT_EQ(call.size(), 4) << path;
                sawRm = true;
            }
        }
        EXPECT_TRUE(sawRm) << path;
        for (const auto& words : m_module->shellWords()) {
            if (words.value(0) == QLatin1String("rm")) {
                EXPECT_EQ(words, (QStringList {QStringLiteral("rm"), QString::fromUtf8(path)}));
            }
            if (words.value(0) == QLatin1String("cd")) {
                EXPECT_EQ(words.value(1), QString::fromUtf8(path));
            }
        }
    }
    // A leaked command could run in the host's shell or in the module's, so both file systems are
    // checked for the mark.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/pwned")));
    EXPECT_FALSE(m_module->exists(QStringLiteral("/pwned")));
}

TEST_F(MfLauncherRun, TheToolIsStartedWithItsSerialAndEachOperandAlone)
{
    bind("ADB");
    m_module->setMounts({QStringLiteral("/cache rw")});
    ASSERT_EQ(device()->fs__file__put(m_dev, context(0), "/yaffs/a b.txt", "data", 4), RT_TRUE);
    const auto calls = m_module->calls();
    bool push = false;
    for (const auto& call : calls) {
        EXPECT_EQ(call.mid(0, 2), (QStringList {QStringLiteral("-s"), QStringLiteral("0123456789ABCDEF")}));
        if (call.value(2) == QLatin1String("push")) {
            // Five words are "-s", serial, "push", source and target; a target split at its blank
            // would make six.
            EXPECT_EQ(call.size(), 5);
            EXPECT_EQ(call[4], QStringLiteral("/cache/taven_navi/fs_image_yaffs/a b.txt"));
            push = true;
        }
    }
    EXPECT_TRUE(push);
    EXPECT_EQ(m_module->file(QStringLiteral("/cache/taven_navi/fs_image_yaffs/a b.txt")), QByteArray("data"));
}

} // namespace
