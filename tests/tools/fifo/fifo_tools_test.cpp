// fifosend and fiforecv run as child processes on paths in a temporary
// folder: once as the native build and once as the ARM build under qemu-arm.
// A FIFO keeps its contents only while someone holds it open, so the tests
// hold their FIFOs open between a send and a receive.
#include "tests/support/process_helpers.h"
#include "tests/support/test_paths.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

using zantor::test::ProcessResult;

// One test parameter: each FifoTools test runs once per ToolBuild, so native and ARM tools must
// give identical output.
struct ToolBuild {
    const char* name;
    QString folder;     // where fifosend and fiforecv are
    bool underQemu;
};

// GoogleTest finds this by argument-dependent lookup and shows the name in its messages instead of
// the raw bytes of the struct.
void PrintTo(const ToolBuild& build, std::ostream* os) { *os << build.name; }

QString armFolder() { return zantor::test::buildDir() + QStringLiteral("/arm-linux"); }

class FifoTools : public ::testing::TestWithParam<ToolBuild> {
protected:
    // Only the ARM build may skip, since it needs both an emulator and a cross compiler. A native
    // tool that cannot be started fails in run() instead.
    void SetUp() override
    {
        const ToolBuild& build = GetParam();
        if (build.underQemu) {
            qemu_ = zantor::test::findProgram(QStringLiteral("qemu-arm"));
            if (qemu_.isEmpty())
                GTEST_SKIP() << "qemu-arm is not installed (package qemu-user)";
            if (!QFileInfo::exists(build.folder + QStringLiteral("/fifosend")))
                GTEST_SKIP() << "no ARM build: arm-linux-gnueabihf-gcc was not found at configure time";
        }
        ASSERT_TRUE(dir_.isValid());
    }

    // The held descriptors stay open until the test body has ended, because the last close of a
    // FIFO discards what is still in it.
    void TearDown() override
    {
        for (int fd : held_)
            ::close(fd);
    }

    // Under qemu the tool's path becomes the emulator's first argument and the tool's own
    // arguments follow it. The tools exit with 0 even on errors, so a test learns the outcome from
    // the returned out and err, not from the exit code.
    ProcessResult run(const char* tool, const QStringList& args)
    {
        const ToolBuild& build = GetParam();
        const QString program = build.folder + QLatin1Char('/') + QLatin1String(tool);
        ProcessResult result = build.underQemu
            ? zantor::test::runProcess(qemu_, QStringList{program} + args)
            : zantor::test::runProcess(program, args);
        EXPECT_TRUE(result.started && result.finished && !result.crashed) << tool;
        EXPECT_EQ(result.exitCode, 0) << tool << " must end with status 0 on every path";
        return result;
    }

    // Only builds the name inside the temporary folder; nothing is created, so a tool can be given
    // a path that does not exist yet.
    QString path(const char* name) const { return dir_.filePath(QLatin1String(name)); }

    // Makes a FIFO the way an ordinary peer would and keeps it open, so what
    // the tools write stays in it; returns the held descriptor.
    int makeHeldFifo(const QString& fifo)
    {
        const QByteArray native = QFile::encodeName(fifo);
        if (::mkfifo(native.constData(), 0600) != 0) {
            ADD_FAILURE() << "mkfifo: " << errno;
            return -1;
        }
        return hold(fifo);
    }

    // O_RDWR makes this descriptor reader and writer at once, so the open does not wait for a peer
    // and the FIFO stays alive between two tool runs. O_NONBLOCK lets drain() and the filling
    // loops end with an error instead of hanging. TearDown closes the descriptor.
    int hold(const QString& fifo)
    {
        int fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
        EXPECT_GE(fd, 0) << "open: " << errno;
        if (fd >= 0)
            held_.push_back(fd);
        return fd;
    }

    // Reads until read() returns 0 or less. The held descriptor is itself a writer, so an emptied
    // FIFO ends the loop with EAGAIN, not with end of file.
    static QByteArray drain(int fd)
    {
        QByteArray all;
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
            all.append(chunk, static_cast<int>(n));
        return all;
    }

    QTemporaryDir dir_;
    // Stays empty for the native build.
    QString qemu_;
    std::vector<int> held_;
};

TEST_P(FifoTools, MissingArgumentsAreReportedOnStandardError)
{
    struct Case { const char* tool; QStringList args; };
    const Case cases[] = {
        {"fifosend", {}},
        {"fifosend", {path("f")}},   // a path but no text: the text is never read
        {"fiforecv", {}},
    };
    for (const Case& c : cases) {
        const ProcessResult r = run(c.tool, c.args);
        // The argument count in the message tells the two fifosend cases apart.
        EXPECT_EQ(r.err, QByteArray("Error:arguments")) << c.tool << " " << c.args.size();
        EXPECT_TRUE(r.out.isEmpty()) << c.tool;
    }
    EXPECT_FALSE(QFileInfo::exists(path("f"))) << "nothing is made without the text";
}

TEST_P(FifoTools, SendThenReceiveRoundTrip)
{
    const QString fifo = path("round");
    // Without this hold, fifosend's own close would be the last one and the text would be gone
    // before fiforecv starts.
    makeHeldFifo(fifo);

    const ProcessResult sent = run("fifosend", {fifo, QStringLiteral("hello unit")});
    EXPECT_EQ(sent.out, QByteArray("OK"));
    EXPECT_TRUE(sent.err.isEmpty());

    const ProcessResult received = run("fiforecv", {fifo});
    EXPECT_EQ(received.out, QByteArray("hello unit")) << "no line break added on either side";
    EXPECT_TRUE(received.err.isEmpty());

    EXPECT_TRUE(run("fiforecv", {fifo}).out.isEmpty()) << "the first read took it all";
}

TEST_P(FifoTools, SendWritesAtMostOneHundredBytesAndNothingForAnEmptyText)
{
    const QString fifo = path("cut");
    const int fd = makeHeldFifo(fifo);

    // An empty text still counts as an argument, so the argument check passes; the length is 0,
    // the write is left out and OK is printed.
    const ProcessResult empty = run("fifosend", {fifo, QString()});
    EXPECT_EQ(empty.out, QByteArray("OK"));
    EXPECT_TRUE(drain(fd).isEmpty());

    // The tool stops counting at 100, so 100 of the 150 bytes arrive and the cut still reports OK.
    const QString longText(150, QLatin1Char('x'));
    EXPECT_EQ(run("fifosend", {fifo, longText}).out, QByteArray("OK"));
    EXPECT_EQ(drain(fd), QByteArray(100, 'x'));
}

TEST_P(FifoTools, ReceiveOnAnEmptyFifoPrintsNothingAndReturns)
{
    const QString fifo = path("empty");
    makeHeldFifo(fifo);
    // The non-blocking read fails with EAGAIN here, which fiforecv treats as nothing to print, not
    // as an error.
    const ProcessResult r = run("fiforecv", {fifo});
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.isEmpty());
}

TEST_P(FifoTools, ReceiveTakesAtMostOneThousandBytesInOneRead)
{
    // What waits beyond the first 1000 bytes stays in the FIFO for the next
    // reader; a zero byte ends the printed text though the read took it all.
    QByteArray many(1500, '\0');
    // The repeating alphabet makes a shifted cut visible: byte 1000 is 'm', since 1000 % 26 is 12,
    // so the remainder must start with that letter.
    for (int i = 0; i < many.size(); ++i)
        many[i] = static_cast<char>('a' + i % 26);
    struct Case { const char* name; QByteArray waiting; QByteArray printed; QByteArray left; };
    // For "many", 1000 of 1500 bytes are printed and 500 stay. For "zero", the explicit length 5
    // keeps the bytes after the zero; the read takes all five, but printing as a C string stops
    // after "ab".
    const Case cases[] = {
        {"many", many, many.left(1000), many.mid(1000)},
        {"zero", QByteArray("ab\0cd", 5), QByteArray("ab"), QByteArray()},
    };
    for (const Case& c : cases) {
        const QString fifo = path(c.name);
        const int fd = makeHeldFifo(fifo);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, c.waiting.constData(), static_cast<size_t>(c.waiting.size())), c.waiting.size());
        const ProcessResult r = run("fiforecv", {fifo});
        EXPECT_EQ(r.out, c.printed) << c.name;
        EXPECT_TRUE(r.err.isEmpty()) << c.name;
        EXPECT_EQ(drain(fd), c.left) << c.name;
    }
}

TEST_P(FifoTools, PathInAMissingFolderGivesTheCreationError)
{
    const QString fifo = path("no-such-folder/f");
    for (const char* tool : {"fifosend", "fiforecv"}) {
        // fifosend needs a text here, or its argument check would answer before mkfifo is tried.
        const QStringList args = qstrcmp(tool, "fifosend") == 0
            ? QStringList{fifo, QStringLiteral("x")} : QStringList{fifo};
        const ProcessResult r = run(tool, args);
        // mkfifo itself fails with ENOENT, which is not the tolerated EEXIST, so the tool ends
        // before open; on Linux the text is "Error:2".
        EXPECT_EQ(r.err, QByteArray("Error:") + QByteArray::number(ENOENT)) << tool;
        EXPECT_TRUE(r.out.isEmpty()) << tool;
    }
}

TEST_P(FifoTools, RegularFileAtThePathIsOpenedAsIt)
{
    // The inner block closes the file, so its bytes are on disk before a tool opens it.
    const QString file = path("plain.txt");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("0123456789");
    }
    EXPECT_EQ(run("fiforecv", {file}).out, QByteArray("0123456789"));

    // mkfifo reports EEXIST, which the tools accept, and the open has no O_TRUNC, so three bytes
    // replace "012" and the rest stays.
    EXPECT_EQ(run("fifosend", {file, QStringLiteral("abc")}).out, QByteArray("OK"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("abc3456789")) << "written from the start, not truncated";
    EXPECT_FALSE(QFileInfo(file).isSymLink());
}

TEST_P(FifoTools, SendToAFullFifoReportsTheWriteError)
{
    const QString fifo = path("full");
    const int fd = makeHeldFifo(fifo);
    ASSERT_GE(fd, 0);
    // Fill it until fewer than 100 bytes are free: the tool's write, being
    // smaller than the atomic limit, is then refused whole.
    const QByteArray block(4096, 'f');
    while (::write(fd, block.constData(), static_cast<size_t>(block.size())) > 0) {
    }
    // Single bytes use up any room too small for a whole block.
    while (::write(fd, "f", 1) > 0) {
    }

    const ProcessResult r = run("fifosend", {fifo, QStringLiteral("lost text")});
    EXPECT_EQ(r.err, QByteArray("Error:") + QByteArray::number(EAGAIN));
    EXPECT_TRUE(r.out.isEmpty()) << "no OK after a failed write";
}

TEST_P(FifoTools, FifoMadeByAToolHasModeTwoLessTheUmask)
{
    struct Case { const char* tool; mode_t umask; const char* rootOut; };
    const Case cases[] = {
        {"fifosend", 0, "OK"}, {"fifosend", 022, "OK"}, {"fifosend", 077, "OK"},
        {"fiforecv", 0, ""}, {"fiforecv", 022, ""}, {"fiforecv", 077, ""},
    };
    for (const Case& c : cases) {
        // The tool and octal umask give each case its own path, such as made-fifosend22, so every
        // FIFO is newly made and its mode comes from this run.
        const QString fifo = path("made-") + QLatin1String(c.tool) + QString::number(c.umask, 8);
        const QStringList args = qstrcmp(c.tool, "fifosend") == 0
            ? QStringList{fifo, QStringLiteral("x")} : QStringList{fifo};
        // The umask belongs to the whole process, so it is put back as soon as the child has
        // ended, before any check can leave the loop.
        const mode_t previous = ::umask(c.umask);   // inherited by the child
        const ProcessResult r = run(c.tool, args);
        ::umask(previous);

        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &st), 0) << c.tool << ": the FIFO stays";
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << c.tool;
        // With umask 0 the mode is 0002; 022 and 077 both clear that bit and leave 0000. The mask
        // 07777 drops the file type bits, which S_ISFIFO has already checked.
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(0002 & ~c.umask))
            << c.tool << " umask " << std::oct << c.umask;

        // Its owner has no rights on it: only root may open it.
        if (::geteuid() == 0) {
            EXPECT_TRUE(r.err.isEmpty()) << c.tool << ": " << r.err.constData();
            EXPECT_EQ(r.out, QByteArray(c.rootOut)) << c.tool;
        } else {
            // The owner is judged by the owner bits alone, so the write bit for others does not
            // help: mkfifo succeeds, then open fails with EACCES.
            EXPECT_EQ(r.err, QByteArray("Error:") + QByteArray::number(EACCES)) << c.tool;
            EXPECT_TRUE(r.out.isEmpty()) << c.tool;
        }
    }
}

// The last argument turns the build name into the test name suffix, so names must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Builds, FifoTools,
    ::testing::Values(ToolBuild{"Native", zantor::test::binDir(), false},
                      ToolBuild{"ArmUnderQemu", armFolder(), true}),
    [](const ::testing::TestParamInfo<ToolBuild>& info) { return std::string(info.param.name); });

// The ARM build must start on the unit: 32-bit ARM, EABI 5, and static, so
// it does not depend on the unit's C library version.
TEST(FifoToolsArmBuild, IsStaticThirtyTwoBitArmEabiFive)
{
    for (const char* tool : {"fifosend", "fiforecv"}) {
        QFile f(armFolder() + QLatin1Char('/') + QLatin1String(tool));
        if (!f.exists())
            GTEST_SKIP() << "no ARM build: arm-linux-gnueabihf-gcc was not found at configure time";
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << tool;
        const QByteArray image = f.readAll();
        // The size is checked first because the header is copied straight out of the image.
        ASSERT_GE(image.size(), static_cast<int>(sizeof(Elf32_Ehdr)));
        Elf32_Ehdr header;
        memcpy(&header, image.constData(), sizeof header);
        ASSERT_EQ(memcmp(header.e_ident, ELFMAG, SELFMAG), 0) << tool;
        EXPECT_EQ(header.e_ident[EI_CLASS], ELFCLASS32) << tool;
        EXPECT_EQ(header.e_ident[EI_DATA], ELFDATA2LSB) << tool;
        EXPECT_EQ(header.e_machine, EM_ARM) << tool;
        EXPECT_EQ(header.e_flags & EF_ARM_EABIMASK, static_cast<Elf32_Word>(EF_ARM_EABI_VER5)) << tool;

        // A program linked to shared libraries carries a PT_INTERP entry naming its loader and a
        // PT_DYNAMIC entry. Checking both also rejects a file that has a dynamic section but no
        // loader.
        bool interpreter = false, dynamic = false;
        for (int i = 0; i < header.e_phnum; ++i) {
            // Entries are stepped by the size the file declares. With a table at 52 and entries of
            // 32 bytes, entry 2 starts at 116 and must end by 148, within the image.
            const qsizetype at = header.e_phoff + static_cast<qsizetype>(i) * header.e_phentsize;
            ASSERT_LE(at + static_cast<qsizetype>(sizeof(Elf32_Phdr)), image.size());
            Elf32_Phdr ph;
            // Copying avoids reading a struct through a pointer that may not be aligned for it.
            memcpy(&ph, image.constData() + at, sizeof ph);
            interpreter |= ph.p_type == PT_INTERP;
            dynamic |= ph.p_type == PT_DYNAMIC;
        }
        EXPECT_FALSE(interpreter) << tool << " must be statically linked";
        EXPECT_FALSE(dynamic) << tool << " must be statically linked";
    }
}

} // namespace
