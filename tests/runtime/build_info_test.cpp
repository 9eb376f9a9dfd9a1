/*
 * Checks the texts made from a set of build values, and the CMake script that writes such values
 * into a header. The text tests run the formatters on a hand-made set, on the compiled-in set and
 * on a raw plug-in record with fixed-size fields. The generation tests lay out throw-away folders
 * and git repositories, run the script through generate() and pick single defines out of the
 * header it leaves. They are skipped where cmake or git is not found; the text tests need neither.
 */
#include "runtime/build_info.h"
#include "tests/support/process_helpers.h"
#include "tests/support/test_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace zantor::test;

namespace {

// The suffix is left unset, so the basic texts come out without one; a test that wants a suffix
// sets it on its own copy.
build_info::sBuildValues exampleValues()
{
    build_info::sBuildValues v;
    v.branch = QStringLiteral("features/mux");
    v.revision = QStringLiteral("4369");
    v.date = QStringLiteral("18.03.2026");
    v.time = QStringLiteral("09:05");
    v.kind = QStringLiteral("build");
    v.host = QStringLiteral("H");
    return v;
}

// Copies at most the field size less one byte, so the last byte is never written. The text is
// terminated there only because the caller zeroed the record first.
void setField(char* field, const char* text)
{
    std::strncpy(field, text, RT_BUILD_INFO_FIELD_SIZE - 1);
}

} // namespace

TEST(BuildInfoTexts, ExampleValues)
{
    // The expected texts spell the application name out, so a test program running under another
    // name stops here with a clear cause.
    ASSERT_EQ(QCoreApplication::applicationName(), QStringLiteral("zantor"));
    build_info::sBuildValues v = exampleValues();
    EXPECT_EQ(build_info::title(v), QStringLiteral("zantor [ features/mux @ 4369 ]"));
    EXPECT_EQ(build_info::text(v), QStringLiteral("[ features/mux @ 4369, 18.03.2026, 09:05, build @ H ]"));
    EXPECT_EQ(build_info::startBanner(v),
              QStringLiteral("zantor application started on pc: %1, build date: 18.03.2026, 09:05, "
                             "branch: features/mux, rev: 4369, builder: build, builder pc: H")
                  .arg(QSysInfo::machineHostName()));

    // The suffix is joined on without a space: 4369 and -rc give 4369-rc in the title. In the
    // banner it follows the builder's host instead of the revision.
    v.suffix = QStringLiteral("-rc");
    EXPECT_EQ(build_info::title(v), QStringLiteral("zantor [ features/mux @ 4369-rc ]"));
    EXPECT_TRUE(build_info::startBanner(v).endsWith(QStringLiteral("builder pc: H-rc")));
}

TEST(BuildInfoTexts, PlaceholdersInValuesAreCopiedUnchanged)
{
    build_info::sBuildValues v = exampleValues();
    // Chained QString::arg() calls would take a marker inside an inserted value for one of their
    // own and fill it with a later value. The %2%1 and %9 here would show that.
    v.branch = QStringLiteral("fix/%2%1");
    v.host = QStringLiteral("pc%9");
    EXPECT_EQ(build_info::title(v), QStringLiteral("zantor [ fix/%2%1 @ 4369 ]"));
    EXPECT_EQ(build_info::text(v), QStringLiteral("[ fix/%2%1 @ 4369, 18.03.2026, 09:05, build @ pc%9 ]"));
    EXPECT_TRUE(build_info::startBanner(v).endsWith(QStringLiteral("branch: fix/%2%1, rev: 4369, builder: build, builder pc: pc%9")));
}

TEST(BuildInfoTexts, CompiledInValuesHaveTheirForms)
{
    // The real values differ from build to build, so only their form is checked. A revision of 0,
    // the script's fallback, passes as well. The overloads without arguments have to agree with
    // the ones given these same values.
    const build_info::sBuildValues& v = build_info::values();
    EXPECT_FALSE(v.branch.isEmpty());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+$")).match(v.revision).hasMatch()) << v.revision.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4}$")).match(v.date).hasMatch()) << v.date.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d$")).match(v.time).hasMatch()) << v.time.toStdString();
    EXPECT_FALSE(v.kind.isEmpty());
    EXPECT_FALSE(v.host.isEmpty());
    EXPECT_EQ(build_info::title(), build_info::title(v));
    EXPECT_EQ(build_info::text(), build_info::text(v));
    EXPECT_EQ(build_info::startBanner(), build_info::startBanner(v));
}

TEST(BuildInfoTexts, PluginRecord)
{
    auto info = std::make_unique<rt_build_info_t>();
    // With all bytes zero each field reads as an empty text, so only the separators are left. The
    // zeros also supply the terminators setField() relies on.
    std::memset(info.get(), 0, sizeof(rt_build_info_t));
    EXPECT_EQ(build_info::pluginBuildInfoText(info.get()), QStringLiteral("[  @ , , ,  @  ]"));

    setField(info->branch, "main");
    setField(info->revision, "12");
    setField(info->kind, "ci");
    setField(info->host, "h\xc3\xa9te"); // UTF-8
    setField(info->date, "01.02.2026");
    setField(info->time, "23:59");
    // Bytes after a terminator are not part of the text.
    std::memcpy(info->revision + 3, "junk", 4);
    // The revision 12 fills bytes 0 and 1 and its terminator is byte 2, so the junk from byte 3 on
    // must not appear.
    EXPECT_EQ(build_info::pluginBuildInfoText(info.get()),
              QString::fromUtf8("[ main @ 12, 01.02.2026, 23:59, ci @ h\xc3\xa9te ]"));

    // A field a plug-in filled to the brim without a terminator ends with
    // the field; the next field is not read into it.
    std::memset(info->branch, 'b', RT_BUILD_INFO_FIELD_SIZE);
    const QString text = build_info::pluginBuildInfoText(info.get());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[ ") + QString(RT_BUILD_INFO_FIELD_SIZE, QLatin1Char('b')) + QStringLiteral(" @ 12,")));
}

// The configure-time step that fixes the values, run in CMake's script mode
// against throw-away source folders.
class BuildInfoGeneration : public ::testing::Test {
protected:
    // The skip returns from here at once and the test body does not run, so the tests below can
    // count on both programs and a usable folder.
    void SetUp() override
    {
        cmake = findProgram(QStringLiteral("cmake"));
        git = findProgram(QStringLiteral("git"));
        if (cmake.isEmpty() || git.isEmpty())
            GTEST_SKIP() << "cmake and git are needed";
        ASSERT_TRUE(dir.isValid());
    }

    // The identity is passed on the command line, so commits work on a machine without any git
    // configuration. A failed assertion leaves only this helper: the test is marked failed, but
    // its caller carries on.
    void runGit(const QString& where, const QStringList& args)
    {
        QStringList full{QStringLiteral("-C"), where, QStringLiteral("-c"), QStringLiteral("user.name=t"),
                         QStringLiteral("-c"), QStringLiteral("user.email=t@example.org")};
        const ProcessResult r = runProcess(git, full + args);
        ASSERT_TRUE(r.finished && r.exitCode == 0) << r.err.toStdString();
    }

    // The commits are empty ones, as only their number matters to the tests. With 0 commits the
    // repository has a branch name but nothing to count. The branch is named explicitly because
    // git's default name depends on its configuration.
    void makeRepo(const QString& where, const QString& branch, int commits)
    {
        ASSERT_TRUE(QDir().mkpath(where));
        runGit(where, {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), branch});
        for (int i = 0; i < commits; ++i)
            runGit(where, {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"),
                           QStringLiteral("-m"), QStringLiteral("c%1").arg(i)});
    }

    // The generated header's text, or empty when the step failed.
    QString generate(const QString& source, const QString& gitProgram)
    {
        const QString header = dir.filePath(QStringLiteral("out/values.h"));
        // A test may generate several times into the same path. Without the removal, the header of
        // an earlier run could pass for the result of a failed one.
        QFile::remove(header);
        QStringList args{QStringLiteral("-DZANTOR_BUILD_INFO_SOURCE_DIR=") + source,
                         QStringLiteral("-DZANTOR_BUILD_INFO_HEADER=") + header};
        // A null string leaves the variable out, so the script finds git by itself; a path, even a
        // wrong one, is handed over.
        if (!gitProgram.isNull())
            args << QStringLiteral("-DZANTOR_GIT_EXECUTABLE=") + gitProgram;
        // In script mode CMake takes only the definitions that stand before -P, so this has to be
        // added last.
        args << QStringLiteral("-P") << sourceDir() + QStringLiteral("/cmake/ZantorBuildInfo.cmake");
        const ProcessResult r = runProcess(cmake, args);
        EXPECT_TRUE(r.finished && r.exitCode == 0) << r.err.toStdString();
        QFile f(header);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(f.readAll());
    }

    // Returns what stands between the first and the last quote of the define's line, with escapes
    // left as written. A missing define gives an empty text, so the checks for non-empty values
    // catch that too.
    static QString define(const QString& header, const char* name)
    {
        const QRegularExpression re(QStringLiteral("#define %1 \"(.*)\"\n").arg(QLatin1String(name)));
        return re.match(header).captured(1);
    }

    QString cmake;
    QString git;
    QTemporaryDir dir;
};

TEST_F(BuildInfoGeneration, TakesBranchAndRevisionFromGit)
{
    const QString repo = dir.filePath(QStringLiteral("repo"));
    // Three commits must give revision 3: the revision is a commit count, not a hash.
    makeRepo(repo, QStringLiteral("features/mux"), 3);
    const QString header = generate(repo, QString());
    EXPECT_EQ(define(header, "ZANTOR_BUILD_BRANCH"), QStringLiteral("features/mux")) << header.toStdString();
    EXPECT_EQ(define(header, "ZANTOR_BUILD_REVISION"), QStringLiteral("3"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4}$")).match(define(header, "ZANTOR_BUILD_DATE")).hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d$")).match(define(header, "ZANTOR_BUILD_TIME")).hasMatch());
    EXPECT_EQ(define(header, "ZANTOR_BUILD_KIND"), QStringLiteral("build"));
    EXPECT_FALSE(define(header, "ZANTOR_BUILD_HOST").isEmpty());
    EXPECT_TRUE(header.contains(QStringLiteral("#define ZANTOR_BUILD_SUFFIX \"\"\n")));
}

TEST_F(BuildInfoGeneration, QuotesInABranchNameStayInsideTheString)
{
    const QString repo = dir.filePath(QStringLiteral("repo"));
    makeRepo(repo, QStringLiteral("odd\"name"), 1);
    const QString header = generate(repo, QString());
    // An unescaped quote would end the string literal early and break the header. The whole line
    // is compared, since define() does not resolve escapes.
    EXPECT_TRUE(header.contains(QStringLiteral("#define ZANTOR_BUILD_BRANCH \"odd\\\"name\"\n"))) << header.toStdString();
}

TEST_F(BuildInfoGeneration, FallsBackWithoutGitValues)
{
    const QString plain = dir.filePath(QStringLiteral("plain"));
    ASSERT_TRUE(QDir().mkpath(plain));
    const QString repo = dir.filePath(QStringLiteral("repo"));
    makeRepo(repo, QStringLiteral("main"), 2);
    // Git looks for a repository in the parent folders too, so asked from here it would answer
    // with main and 2 commits. The script must not take those for the nested folder's own values.
    const QString nested = repo + QStringLiteral("/unpacked");
    ASSERT_TRUE(QDir().mkpath(nested));
    const QString emptyRepo = dir.filePath(QStringLiteral("empty"));
    makeRepo(emptyRepo, QStringLiteral("main"), 0);

    struct Case {
        const char* what;
        QString source;
        QString gitProgram;
        const char* branch;
    } cases[] = {
        {"not a checkout", plain, QString(), "unknown"},
        {"git missing", repo, dir.filePath(QStringLiteral("no-such-git")), "unknown"},
        {"inside another repository", nested, QString(), "unknown"},
        {"repository without commits", emptyRepo, QString(), "main"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString header = generate(c.source, c.gitProgram);
        EXPECT_EQ(define(header, "ZANTOR_BUILD_BRANCH"), QLatin1String(c.branch)) << header.toStdString();
        // No case has commits to count for its folder, so the revision is 0 even where the branch
        // is known. Date and host do not come from git and have to be there regardless.
        EXPECT_EQ(define(header, "ZANTOR_BUILD_REVISION"), QStringLiteral("0"));
        EXPECT_FALSE(define(header, "ZANTOR_BUILD_DATE").isEmpty());
        EXPECT_FALSE(define(header, "ZANTOR_BUILD_HOST").isEmpty());
    }
}
