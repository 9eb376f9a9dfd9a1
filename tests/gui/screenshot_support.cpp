/*
 * Takes window pictures for a test, on a private X display where one can be had. takeScreenshots()
 * picks the folder, starts Xvfb on a free display number and runs the same test program there,
 * limited to the named test. That child finds the mark in its environment and calls the callback
 * itself. The parent waits, stops the display and checks the saved files. Otherwise the callback
 * runs directly in the calling process.
 */
#include "tests/gui/screenshot_support.h"

#include "tests/support/process_helpers.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

namespace guitest {

namespace {

// Only its presence counts; the value is not read.
const char* const kChildMark = "ZANTOR_SCREENSHOT_CHILD";

QString outputDir(const QTemporaryDir& fallback)
{
    QString dir = qEnvironmentVariable("ZANTOR_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = zantor::test::buildDir() + QStringLiteral("/screenshots");
    if (QDir().mkpath(dir) && QFileInfo(dir).isWritable())
        return dir;
    // The folder goes when the caller's QTemporaryDir is destroyed, so that object must outlive
    // the checks on the pictures.
    return fallback.path();
}

// A display number with no X server, its Xvfb started; -1 when none starts.
int startXvfb(QProcess& xvfb)
{
    // Starting from the process id spreads parallel runs over different numbers: id 12345 gives 90
    // + 345 = 435, so 435 to 454 are tried.
    const int base = 90 + static_cast<int>(QCoreApplication::applicationPid() % 800);
    for (int n = base; n < base + 20; ++n) {
        if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))
            || QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            continue;
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"),
                                             QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                             QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!xvfb.waitForStarted(5000))
            return -1;
        // A started process is not yet ready for clients; its socket file shows that it is.
        if (zantor::test::waitUntil(
                [&] { return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)); }, 5000))
            return n;
        xvfb.kill();
        // The same QProcess is started again for the next number, so the old server must be gone
        // first.
        xvfb.waitForFinished(2000);
    }
    return -1;
}

} // namespace

int colourCount(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

QImage grabSettled(QWidget* widget)
{
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return widget->grab().toImage();
}

void takeScreenshots(const char* testName, const std::function<void(const QString& dir)>& take,
                     const QStringList& names)
{
    QTemporaryDir fallback;
    const QString dir = outputDir(fallback);
    const bool child = qEnvironmentVariableIsSet(kChildMark);
    if (child || zantor::test::findProgram(QStringLiteral("Xvfb")).isEmpty()
        || QGuiApplication::platformName() != QLatin1String("offscreen")) {
        // On this path the names are not checked; the callback has to make its own checks.
        take(dir);
        return;
    }
    QProcess xvfb;
    const int display = startXvfb(xvfb);
    if (display < 0) {
        take(dir);
        return;
    }
    QProcess self;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildMark), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    // Hands on the folder already chosen, so both processes use the same one, even the temporary
    // one.
    environment.insert(QStringLiteral("ZANTOR_SCREENSHOT_DIR"), dir);
    // The X client libraries keep caches until exit.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    self.setProcessEnvironment(environment);
    self.setProcessChannelMode(QProcess::MergedChannels);
    self.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--gtest_filter=%1").arg(QLatin1String(testName))});
    // Events keep flowing: the child may talk to servers of this process.
    const bool finished = zantor::test::waitUntil([&] { return self.state() == QProcess::NotRunning; }, 240000);
    if (!finished) {
        self.kill();
        self.waitForFinished(5000);
    }
    // Output is read and the display stopped before the fatal check, which would leave the
    // function early.
    const QByteArray output = self.readAll();
    xvfb.terminate();
    if (!xvfb.waitForFinished(5000))
        xvfb.kill();
    ASSERT_TRUE(finished) << output.constData();
    EXPECT_EQ(self.exitCode(), 0) << output.constData();
    for (const QString& name : names) {
        const QImage picture(dir + QStringLiteral("/%1.png").arg(name));
        // An unreadable file gives a null image with zero colours, so both checks fail for it.
        EXPECT_FALSE(picture.isNull()) << name.toStdString();
        EXPECT_GT(colourCount(picture), 16) << name.toStdString();
    }
}

} // namespace guitest
