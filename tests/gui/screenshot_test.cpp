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
#include "tests/gui/screenshot_support.h"
#include "tests/support/usb_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTranslator>

namespace {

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
            input.show();
            const QImage picture = guitest::grabSettled(&input);
            const QString file = dir + QStringLiteral("/input_dialog_%1.png").arg(lang);
            EXPECT_TRUE(picture.save(file)) << file.toStdString();
            EXPECT_GT(guitest::colourCount(picture), 16) << file.toStdString();
            EXPECT_GE(picture.width(), 700);
        }
        {
            cSettingsDialog settings;
            settings.show();
            const QImage picture = guitest::grabSettled(&settings);
            const QString file = dir + QStringLiteral("/settings_dialog_%1.png").arg(lang);
            EXPECT_TRUE(picture.save(file)) << file.toStdString();
            EXPECT_GT(guitest::colourCount(picture), 16) << file.toStdString();
            if (lang == "ru") {
                EXPECT_TRUE(settings.windowTitle().startsWith(QStringLiteral("Настройки - ")));
            }
        }
        cPortScaner::destroy();
        QCoreApplication::removeTranslator(&translator);
    }
    qApp->setStyleSheet(QString());
}

TEST(Screenshots, BothDialogsInBothLanguages)
{
    guitest::takeScreenshots("Screenshots.BothDialogsInBothLanguages", takePictures,
                             {QStringLiteral("input_dialog_en"), QStringLiteral("input_dialog_ru"),
                              QStringLiteral("settings_dialog_en"), QStringLiteral("settings_dialog_ru")});
}

} // namespace
