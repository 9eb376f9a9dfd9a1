// Pictures of the input and settings dialogs in English and Russian, with
// the application style sheet, written to the build tree's "screenshots"
// folder (or ZANTOR_SCREENSHOT_DIR). Under an X server started here (Xvfb)
// when one is installed, else offscreen. Each picture must show more than
// a blank window.
#include "gui/gui_resources.h"
#include "gui/input_dialog.h"
#include "gui/settings_dialog.h"
#include "discovery/port_scanner.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/process_helpers.h"
#include "tests/support/test_paths.h"
#include "tests/support/usb_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTranslator>

namespace {

const char* const kChildMark = "ZANTOR_SCREENSHOT_CHILD";

QString outputDir(QTemporaryDir& fallback)
{
    QString dir = qEnvironmentVariable("ZANTOR_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = zantor::test::buildDir() + QStringLiteral("/screenshots");
    if (QDir().mkpath(dir) && QFileInfo(dir).isWritable())
        return dir;
    return fallback.path();
}

// Distinct colours in a grid of samples: a blank or one-colour window has
// one or two.
int colourCount(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

QImage grabShown(QWidget* widget)
{
    widget->show();
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    return widget->grab().toImage();
}

void takePictures(const QString& dir)
{
    guitest::GuiEnv env;
    zantor::test::UsbFixture usb;
    env.setTemplatePath(guitest::templatesDir());
    qApp->setStyleSheet(guiresources::applicationStyleSheet());
    qApp->setWindowIcon(QIcon(QStringLiteral(":/icon/car.ico")));
    for (const QString lang : {"en", "ru"}) {
        QTranslator translator;
        if (lang == "ru") {
            ASSERT_TRUE(translator.load(guiresources::russianCatalogue()));
            QCoreApplication::installTranslator(&translator);
        }
        {
            cInputDialog input;
            input.vinEdit->setText(QStringLiteral("XTA21099071234567"));
            const QImage picture = grabShown(&input);
            const QString file = dir + QStringLiteral("/input_dialog_%1.png").arg(lang);
            EXPECT_TRUE(picture.save(file)) << file.toStdString();
            EXPECT_GT(colourCount(picture), 16) << file.toStdString();
            EXPECT_GE(picture.width(), 700);
        }
        {
            cSettingsDialog settings;
            const QImage picture = grabShown(&settings);
            const QString file = dir + QStringLiteral("/settings_dialog_%1.png").arg(lang);
            EXPECT_TRUE(picture.save(file)) << file.toStdString();
            EXPECT_GT(colourCount(picture), 16) << file.toStdString();
            if (lang == "ru") {
                EXPECT_TRUE(settings.windowTitle().startsWith(QStringLiteral("Настройки - ")));
            }
        }
        cPortScaner::destroy();
        QCoreApplication::removeTranslator(&translator);
    }
    qApp->setStyleSheet(QString());
}

// A display number with no X server, its Xvfb started; -1 when none starts.
int startXvfb(QProcess& xvfb)
{
    const int base = 90 + static_cast<int>(QCoreApplication::applicationPid() % 400);
    for (int n = base; n < base + 20; ++n) {
        if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))
            || QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            continue;
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"),
                                             QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                             QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!xvfb.waitForStarted(5000))
            return -1;
        if (zantor::test::waitUntil(
                [&] { return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)); }, 5000))
            return n;
        xvfb.kill();
        xvfb.waitForFinished(2000);
    }
    return -1;
}

TEST(Screenshots, BothDialogsInBothLanguages)
{
    QTemporaryDir fallback;
    const QString dir = outputDir(fallback);
    const bool child = qEnvironmentVariableIsSet(kChildMark);
    const QString xvfbPath = zantor::test::findProgram(QStringLiteral("Xvfb"));
    if (child || xvfbPath.isEmpty() || QGuiApplication::platformName() != QLatin1String("offscreen")) {
        takePictures(dir);
        return;
    }

    QProcess xvfb;
    const int display = startXvfb(xvfb);
    if (display < 0) {
        takePictures(dir);
        return;
    }
    QProcess self;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildMark), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    environment.insert(QStringLiteral("ZANTOR_SCREENSHOT_DIR"), dir);
    // The X client libraries keep caches until exit.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    self.setProcessEnvironment(environment);
    self.setProcessChannelMode(QProcess::MergedChannels);
    self.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--gtest_filter=Screenshots.BothDialogsInBothLanguages")});
    const bool finished = self.waitForFinished(120000);
    const QByteArray output = self.readAll();
    xvfb.terminate();
    if (!xvfb.waitForFinished(5000))
        xvfb.kill();
    ASSERT_TRUE(finished) << output.constData();
    EXPECT_EQ(self.exitCode(), 0) << output.constData();
    for (const char* name : {"input_dialog_en", "input_dialog_ru", "settings_dialog_en", "settings_dialog_ru"}) {
        const QImage picture(dir + QStringLiteral("/%1.png").arg(QLatin1String(name)));
        EXPECT_FALSE(picture.isNull()) << name;
        EXPECT_GT(colourCount(picture), 16) << name;
    }
}

} // namespace
