// Binding an adapter library by name, seen from a probe process whose
// library path each test sets; the probe's own folder holds no library.
#include "tests/support/process_helpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// What one probe process printed on its standard output. The result is true only if some line is
// exactly "RESULT true", so a probe that failed to finish counts as false.
struct ProbeRun {
    QStringList lines;
    bool result = false;
    // Counts the lines that contain the text, case-sensitively, so a prefix such as "Failed to
    // resolve:" counts every failure whatever name follows it.
    int count(const QString& text) const { return lines.filter(text).size(); }
};

// Runs the probe in a process of its own, because the library path has to be in the environment
// before the process starts.
ProbeRun runProbe(const QStringList& args, const QString& libraryPath, const QString& workingFolder = QString(),
                  const QProcessEnvironment& extra = QProcessEnvironment())
{
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An inherited path could lead the probe to a library the test did not place, so it is removed
    // first and set only when the test gives one.
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    if (!libraryPath.isEmpty())
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), libraryPath);
    // Applied last, so an extra variable wins over the inherited value and over the library path
    // above.
    for (const QString& key : extra.keys())
        env.insert(key, extra.value(key));
    probe.setProcessEnvironment(env);
    if (!workingFolder.isEmpty())
        probe.setWorkingDirectory(workingFolder);
    probe.start(QStringLiteral(ZANTOR_RP1210_PROBE), args);
    ProbeRun run;
    // A probe that cannot start or runs past 60 seconds gives an empty run: no lines and a false
    // result.
    if (!probe.waitForFinished(60000))
        return run;
    run.lines = QString::fromLocal8Bit(probe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.result = run.lines.contains(QStringLiteral("RESULT true"));
    return run;
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty temporary folder
// and sees only the libraries it placed itself.
class RP1210Binding : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // Puts `library` into the test's folder under `name`.so.
    void place(const char* library, const QString& name)
    {
        // The name comes without its suffix, as the probe is given it too; ".so" is added here.
        ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(library), m_dir.filePath(name + QStringLiteral(".so"))));
    }
    QTemporaryDir m_dir;
};

TEST_F(RP1210Binding, AllEightEntryPointsBindThroughTheSystemSearch)
{
    place(ZANTOR_RP1210_LIBRARY, QStringLiteral("CMNSI632"));
    const ProbeRun run = runProbe({QStringLiteral("bind"), QStringLiteral("CMNSI632")}, m_dir.path());
    EXPECT_TRUE(run.result) << run.lines.join('\n').toStdString();
    EXPECT_EQ(run.count(QStringLiteral("Using RP1210 lib: CMNSI632.so")), 1);
    EXPECT_EQ(run.count(QStringLiteral("DLL version: 1.0")), 1);
    EXPECT_EQ(run.count(QStringLiteral("API version: 3.0")), 1);
    EXPECT_EQ(run.count(QStringLiteral("Failed to resolve:")), 0);
    EXPECT_EQ(run.count(QStringLiteral("API resolve result: true")), 1);
}

TEST_F(RP1210Binding, LibraryWithoutHardwareStatusIsRefused)
{
    place(ZANTOR_RP1210_NOHW_LIBRARY, QStringLiteral("RP1210NOHW"));
    const ProbeRun run = runProbe({QStringLiteral("bind"), QStringLiteral("RP1210NOHW")}, m_dir.path());
    EXPECT_FALSE(run.result);
    // Two counts together: exactly one entry point fails, and it is the hardware status. That
    // single gap is enough to refuse the whole library.
    EXPECT_EQ(run.count(QStringLiteral("Failed to resolve:")), 1);
    EXPECT_EQ(run.count(QStringLiteral("Failed to resolve: RP1210_GetHardwareStatus")), 1);
    EXPECT_EQ(run.count(QStringLiteral("API resolve result: false")), 1);
}

TEST_F(RP1210Binding, MissingLibraryGivesEightLines)
{
    const ProbeRun run = runProbe({QStringLiteral("bind"), QStringLiteral("NOSUCH32")}, m_dir.path());
    EXPECT_FALSE(run.result);
    // One line for each of the eight entry points, although no library was found at all.
    EXPECT_EQ(run.count(QStringLiteral("Failed to resolve:")), 8);
}

TEST_F(RP1210Binding, NamesWithAPathAndTheWorkingFolderAreNeverUsed)
{
    place(ZANTOR_RP1210_LIBRARY, QStringLiteral("CMNSI632"));
    QDir(m_dir.path()).mkdir(QStringLiteral("sub"));
    // The probe runs in "sub", so the absolute name and "../CMNSI632" both lead to the library
    // just placed. They must be refused for the path in the name, not because the file is absent.
    for (const QString& name : {m_dir.filePath(QStringLiteral("CMNSI632")), QStringLiteral("../CMNSI632"),
                                QStringLiteral("sub/../CMNSI632"), QStringLiteral("sub\\CMNSI632")}) {
        const ProbeRun run = runProbe({QStringLiteral("bind"), name}, QString(), m_dir.filePath(QStringLiteral("sub")));
        EXPECT_FALSE(run.result) << name.toStdString();
        EXPECT_EQ(run.count(QStringLiteral("Adapter library name refused:")), 1) << name.toStdString();
    }
    // A bare name does not reach a library that only the working folder holds.
    const ProbeRun run = runProbe({QStringLiteral("bind"), QStringLiteral("CMNSI632")}, QString(), m_dir.path());
    EXPECT_FALSE(run.result);
    // A bare name passes the name check, so here the search itself runs and finds nothing: eight
    // unresolved entry points instead of a refusal line.
    EXPECT_EQ(run.count(QStringLiteral("Failed to resolve:")), 8);
}

TEST_F(RP1210Binding, PeakFallsBackToPcanAndSendsTheAutoReset)
{
    place(ZANTOR_RP1210_LIBRARY, QStringLiteral("PCANRP32"));
    const ProbeRun run = runProbe({QStringLiteral("connect"), QStringLiteral("PEAKRP32")}, m_dir.path());
    EXPECT_TRUE(run.result) << run.lines.join('\n').toStdString();
    EXPECT_TRUE(run.lines.contains(QStringLiteral("ADAPTER PCANRP32")));
    // The first name is logged even though the folder holds no such file; the line marks an
    // attempt, and the second attempt is the one that binds.
    EXPECT_EQ(run.count(QStringLiteral("Using RP1210 lib: PEAKRP32.so")), 1);
    EXPECT_EQ(run.count(QStringLiteral("Using RP1210 lib: PCANRP32.so")), 1);
    EXPECT_EQ(run.count(QStringLiteral("Autoreset OK")), 1);

    // Spelled in lower case: no fall-back.
    const ProbeRun lower = runProbe({QStringLiteral("connect"), QStringLiteral("peakrp32")}, m_dir.path());
    EXPECT_FALSE(lower.result);
    // PCANRP32 still lies in the folder, so the single attempt shows that it was not tried.
    EXPECT_EQ(lower.count(QStringLiteral("Using RP1210 lib:")), 1);
    EXPECT_EQ(lower.count(QStringLiteral("RP1210 Api not resolved")), 1);
}

} // namespace
