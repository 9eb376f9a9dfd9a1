// The loader end to end through real shared libraries: accept and reject
// lines per fixture, port types, the file-format descriptor, the order of
// de-initialisation and unloading, and a reload after destruction.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSettings>

#include "plugman/context.h"
#include "tests/plugman/plugin_host_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

using plugman_test::cPluginHost;
using zantor::test::LogCapture;

namespace {

// Builds the whole reject line, so a check covers both file and reason. The two-argument arg()
// fills both places in one pass, so a percent sign in the file name cannot be mistaken for a place
// marker.
QString rejected(const QString& file, const QString& reason)
{
    return QStringLiteral("Plugin '%1' was not loaded. Reason: %2.").arg(file, reason);
}

// A file that cannot be opened gives an empty list, the same as an empty file, so callers that
// need lines must check the size. Skipping empty parts drops the piece after the last newline:
// "a\nb\n" gives two lines, not three.
QStringList readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

TEST(Loader, AcceptsAndRejectsEachFixtureWithItsLine)
{
    cPluginHost host;
    for (const char* name : {"goodplugin", "noiface", "only5", "nobuildinfo", "noname", "initfails", "gooddebugd", "upperD"})
        ASSERT_TRUE(host.add(QString::fromLatin1(name))) << name;
    {
        // The inner block closes the file, and so writes its bytes out, before the manager scans
        // the folder.
        QFile broken(host.pluginDir() + QStringLiteral("/broken.so"));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("not an ELF file");
    }
    const QString trace = host.appDir() + QStringLiteral("/trace.txt");
    // Must be set before start() and stay set through stop(), because the fixtures write their
    // trace lines in both phases. The trace file lies beside the plugins folder, not in it, so the
    // scan does not meet it.
    zantor::test::ScopedEnv traceEnv("ZANTOR_FIXTURE_TRACE", trace.toLocal8Bit());
    LogCapture log;
    cPlugMan* man = host.start();

    const QString api = QStringLiteral("incorrect plugin, possibly error in it's API");
    // Three different defects share one reason text, so only the file name tells these lines
    // apart.
    for (const char* file : {"noiface.so", "only5.so", "nobuildinfo.so"})
        EXPECT_TRUE(log.contains(QtCriticalMsg, rejected(QString::fromLatin1(file), api))) << file;
    EXPECT_TRUE(log.contains(QtCriticalMsg, rejected(QStringLiteral("noname.so"), QStringLiteral("empty plugin name"))));
    EXPECT_TRUE(log.contains(QtCriticalMsg, rejected(QStringLiteral("initfails.so"), QStringLiteral("cannot initialize plugin"))));
    EXPECT_TRUE(log.contains(QtCriticalMsg, rejected(QStringLiteral("broken.so"), QStringLiteral("can't load library"))));
    // Rejections happen while the manager is being constructed, and the log prefix names that
    // constructor as the call site.
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("[cPlugMan::cPlugMan() : ")));
    EXPECT_FALSE(log.contains(QStringLiteral("gooddebugd"))) << "a \"d.so\" name is skipped silently";
    EXPECT_FALSE(log.contains(QStringLiteral("debugbuild")));

    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("Library paths:")));
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("Plugin 'good' (goodplugin.so) was loaded, type: [device]")));
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("'good': Fixture plugin good")));
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("Has settings")));
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("Build info: [ fixtures @ 7, 17.12.2026, 10:30, test @ bench ]")));
    // The skip rule for "d.so" is case-sensitive: upperD.so ends in a capital D and is loaded like
    // any other.
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("Plugin 'upper' (upperD.so) was loaded")));
    EXPECT_TRUE(log.contains(QStringLiteral("[good]  'good' plugin init called...")));

    // The list holds the names the plug-ins report, "good" for goodplugin.so and "upper" for
    // upperD.so. None of the rejected files may appear.
    EXPECT_EQ(man->getPluginNames(), QStringList({QStringLiteral("good"), QStringLiteral("upper")}));
    EXPECT_NE(man->getDeviceInterface(QStringLiteral("good")), nullptr);
    EXPECT_EQ(man->getPluginDescription(QStringLiteral("good")), QStringLiteral("Fixture plugin good"));
    EXPECT_EQ(man->getPluginSettingsCount(QStringLiteral("good")), 7);
    // Fatal, because the next line reads the first element through this pointer.
    ASSERT_NE(man->getPluginSettings(QStringLiteral("good")), nullptr);
    EXPECT_STREQ(man->getPluginSettings(QStringLiteral("good"))[0].name, "Nor erase");
    // Minus one marks an unknown plug-in, which keeps it apart from a known one with zero
    // settings.
    EXPECT_EQ(man->getPluginSettingsCount(QStringLiteral("nobody")), -1);

    // The empty name got no settings group; the failed init left its
    // defaults behind.
    QSettings store;
    store.beginGroup(QStringLiteral("Plugins/Flash"));
    QStringList groups = store.childGroups();
    // childGroups() promises no order that the test could rely on, so the names are sorted before
    // the comparison.
    groups.sort();
    EXPECT_EQ(groups, QStringList({QStringLiteral("good"), QStringLiteral("initfails"), QStringLiteral("upper")}));

    // Drops what was traced while loading, so the lines read below come from stop() alone.
    QFile::remove(trace);
    host.stop();
    const QStringList lines = readLines(trace);
    EXPECT_FALSE(lines.contains(QStringLiteral("deinit initfails"))) << "a failed init is not undone with deinit";
    EXPECT_TRUE(lines.contains(QStringLiteral("deinit good")));
}

// De-initialising runs as a full pass before the first unload, so that no plug-in's deinit runs
// while some library is already gone. The trace file shows the order in which the fixtures were
// called.
TEST(Loader, DeinitializesEveryPluginBeforeUnloadingAnyLibrary)
{
    cPluginHost host;
    for (const char* name : {"goodplugin", "twin_a", "twin_b", "modemflash", "gnssflash"})
        ASSERT_TRUE(host.add(QString::fromLatin1(name)));
    const QString trace = host.appDir() + QStringLiteral("/trace.txt");
    zantor::test::ScopedEnv traceEnv("ZANTOR_FIXTURE_TRACE", trace.toLocal8Bit());
    cPlugMan* man = host.start();
    // twin_a and twin_b report the same name. The name list shows it once, yet both libraries are
    // loaded and both must be shut down, which the last check confirms.
    EXPECT_EQ(man->getPluginNames().count(QStringLiteral("twin")), 1);
    QFile::remove(trace);
    host.stop();

    const QStringList lines = readLines(trace);
    // Five plug-ins with one deinit and one unload line each make ten. The check is fatal because
    // the loops below index up to 9.
    ASSERT_EQ(lines.size(), 10) << lines.join(QLatin1Char('|')).toStdString();
    // Only the split into two phases is checked; the order of plug-ins within a phase is left
    // open.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(lines.at(i).startsWith(QStringLiteral("deinit "))) << lines.at(i).toStdString();
    for (int i = 5; i < 10; ++i)
        EXPECT_TRUE(lines.at(i).startsWith(QStringLiteral("unload "))) << lines.at(i).toStdString();
    EXPECT_EQ(lines.count(QStringLiteral("deinit twin")), 2) << "both plug-ins of one name are de-initialised";
}

TEST(Loader, FindsDeviceInterfaceByPortTypeAndWrapKind)
{
    cPluginHost host;
    ASSERT_TRUE(host.add(QStringLiteral("modemflash")));
    ASSERT_TRUE(host.add(QStringLiteral("gnssflash")));
    ASSERT_TRUE(host.add(QStringLiteral("goodplugin")));
    cPlugMan* man = host.start();
    iDevice* modem = man->getDeviceInterface(QStringLiteral("modemflash"));
    iDevice* gnss = man->getDeviceInterface(QStringLiteral("gnssflash"));
    ASSERT_NE(modem, nullptr);
    ASSERT_NE(gnss, nullptr);
    // The two pointers must differ, or the port type checks below could not tell which plug-in was
    // found.
    EXPECT_NE(modem, gnss);
    EXPECT_EQ(man->getDeviceInterfaceByPortType(QStringLiteral("SIM7600"), QString()), modem);
    EXPECT_EQ(man->getDeviceInterfaceByPortType(QStringLiteral("TESEO"), QString()), gnss);
    // One plug-in can serve several port types: gnssflash answers for TESEO and for CP2103.
    EXPECT_EQ(man->getDeviceInterfaceByPortType(QStringLiteral("CP2103"), QString()), gnss);
    // Port types are compared with case, unlike format ids, which are found in any case.
    EXPECT_EQ(man->getDeviceInterfaceByPortType(QStringLiteral("sim7600"), QString()), nullptr);
    // With a wrap kind only the wrap kind counts; no dongle plug-in here.
    EXPECT_EQ(man->getDeviceInterfaceByPortType(QStringLiteral("SIM7600"), QStringLiteral("STPROG")), nullptr);
    // "good" is a plug-in name and not a port type, so this lookup does not find the loaded
    // plug-in.
    EXPECT_EQ(man->getDeviceInterfaceByPortType(QStringLiteral("good"), QString()), nullptr);
}

#ifdef DONGLEFLASH_PATH
TEST(Loader, DongleStandInServesTheDonglePortTypes)
{
    cPluginHost host;
    ASSERT_TRUE(host.add(QStringLiteral("modemflash")));
    ASSERT_TRUE(host.addFile(QStringLiteral(DONGLEFLASH_PATH), QStringLiteral("dongleflash.so")));
    cPlugMan* man = host.start();
    iDevice* dongle = man->getDeviceInterface(QStringLiteral("dongleflash"));
    ASSERT_NE(dongle, nullptr);
    // The wrap kind overrides the port type: SIM7600 alone belongs to modemflash, but together
    // with any of these four kinds it leads to the dongle plug-in.
    for (const char* type : {"STPROG", "SKORVIN", "IPMUX", "IPMUXTLS"})
        EXPECT_EQ(man->getDeviceInterfaceByPortType(QStringLiteral("SIM7600"), QString::fromLatin1(type)), dongle);
    EXPECT_EQ(man->getDeviceInterfaceByPortType(QStringLiteral("SIM7600"), QString()),
              man->getDeviceInterface(QStringLiteral("modemflash")));
}
#endif

TEST(Loader, ReadsFileFormatsUpToTheFirstIncompleteEntry)
{
    cPluginHost host;
    ASSERT_TRUE(host.add(QStringLiteral("gnssflash")));
    ASSERT_TRUE(host.add(QStringLiteral("goodplugin")));
    // The descriptor has to be in place before start(), since the manager reads it while it is
    // being constructed.
    ASSERT_TRUE(host.writeEtc(QStringLiteral("file_formats.xml"),
                              "<formats>\n"
                              "  <format id=\"ubx\" decoder=\"gnssflash\"/>\n"
                              "  <format id=\"plain\" decoder=\"good\"/>\n"
                              "  <format id=\"\" decoder=\"gnssflash\"/>\n"
                              "  <format id=\"bin\"/>\n"
                              "  <format id=\"late\" decoder=\"gnssflash\"/>\n"
                              "</formats>\n"));
    cPlugMan* man = host.start();
    iConverter* converter = man->getConverterInterface(QStringLiteral("gnssflash"));
    ASSERT_NE(converter, nullptr);
    // The descriptor says "ubx"; "UBX" and "uBx" must both find it, so the lookup ignores case.
    EXPECT_EQ(man->getDecoderByFormat(QStringLiteral("UBX")), converter);
    EXPECT_EQ(man->getDecoderByFormat(QStringLiteral("uBx")), converter);
    // The entry itself is complete, but its decoder names a plug-in that offers no converter, so
    // the result is null.
    EXPECT_EQ(man->getDecoderByFormat(QStringLiteral("plain")), nullptr) << "good has no converter";
    // The "late" entry is well formed and names a real converter. It stays unknown only because it
    // comes after the entry that lacks a decoder.
    EXPECT_EQ(man->getDecoderByFormat(QStringLiteral("late")), nullptr) << "read stops at an entry without decoder";
}

TEST(Loader, ReportsMissingAndBrokenFormatDescriptor)
{
    {
        // Each block has its own host, so the first manager is destroyed before the second one is
        // built in a new folder.
        cPluginHost host;
        LogCapture log;
        host.start();
        EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("No device formats descriptor found (%1/file_formats.xml)")
                                                    .arg(host.etcDir())));
    }
    {
        cPluginHost host;
        // The text breaks off inside a tag, so the file exists but cannot be parsed. That is
        // logged as critical, while a missing file is just a warning.
        ASSERT_TRUE(host.writeEtc(QStringLiteral("file_formats.xml"), "<formats><format"));
        LogCapture log;
        host.start();
        // A step of the constructor: the line names the constructor as its call site.
        const QRegularExpression line(QStringLiteral("^\\[cPlugMan::cPlugMan\\(\\) : \\d+\\] Error parsing XML file '%1'$")
                                          .arg(QRegularExpression::escape(host.etcDir() + QStringLiteral("/file_formats.xml"))));
        bool found = false;
        for (const auto& entry : log.entries())
            found = found || (entry.type == QtCriticalMsg && line.match(entry.text).hasMatch());
        EXPECT_TRUE(found);
    }
}

TEST(Loader, WithoutPluginsFolderStillLogsPathsAndArguments)
{
    cPluginHost host;
    // The fixture's constructor creates this folder, so it has to be removed again before the
    // manager starts.
    ASSERT_TRUE(QDir(host.pluginDir()).removeRecursively());
    LogCapture log;
    cPlugMan* man = host.start({QStringLiteral("/opt/zantor/zantor"), QStringLiteral("/nocheckiccid")});
    EXPECT_FALSE(log.contains(QStringLiteral("Library paths:")));
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("APP path: %1").arg(host.appDir())));
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("ETC path: %1").arg(host.etcDir())));
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("Command line arguments:")));
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("  arg[ 1 ]: /nocheckiccid")));
    EXPECT_TRUE(man->getPluginNames().isEmpty());
    // With nothing loaded, each query gives null or an empty string, so callers can ask without
    // first checking that plug-ins exist.
    EXPECT_EQ(man->getPluginInterface(QStringLiteral("good")), nullptr);
    EXPECT_EQ(man->getDeviceInterfaceByPortType(QStringLiteral("SIM7600"), QString()), nullptr);
    EXPECT_EQ(man->getPluginQSettings(QStringLiteral("good")), nullptr);
    EXPECT_TRUE(man->getPluginDescription(QStringLiteral("good")).isEmpty());
}

TEST(Loader, DestroyAndGetAgainReloadsWithNewContexts)
{
    cPluginHost host;
    ASSERT_TRUE(host.add(QStringLiteral("goodplugin")));
    cPlugMan* first = host.start();
    const rt_ctx_t firstCtx = first->initContextOf(QStringLiteral("good"));
    ASSERT_NE(firstCtx, nullptr);
    // The name is copied out before stop(), so the comparison below does not touch a context of
    // the destroyed manager.
    const QString firstName = static_cast<cContext*>(firstCtx)->name();
    host.stop();
    EXPECT_EQ(cPlugMan::instance(), nullptr);
    // The plug-in file is still in the folder, so the second start loads the same library again.
    cPlugMan* second = host.start();
    ASSERT_NE(second->getDeviceInterface(QStringLiteral("good")), nullptr);
    const QString secondName = static_cast<cContext*>(second->initContextOf(QStringLiteral("good")))->name();
    // The same plug-in gets a context with a new name on each load; only the prefix checked below
    // stays the same.
    EXPECT_NE(firstName, secondName);
    EXPECT_TRUE(secondName.startsWith(QStringLiteral("ctx__plugman_init_ctx__")));
}
