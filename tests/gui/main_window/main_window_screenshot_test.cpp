// Pictures of the main window during a pass (the run waiting for the
// operator's sound test) and after it, in English and Russian, with the
// application's look. Each picture must show more than a blank window.
#include "gui/application_setup.h"
#include "gui/gui_resources.h"
#include "tests/gui/main_window/window_bench.h"
#include "tests/gui/screenshot_support.h"
#include "tests/process/pass_support.h"
#include "tests/support/process_helpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTranslator>

namespace {

using guitest::colourCount;
using guitest::grabSettled;
using zantor::test::waitUntil;

// The picture is saved before it is checked, and every check is an EXPECT, so a picture that fails
// still lies on disk to be looked at and the remaining ones are still taken.
void keep(const QImage& picture, const QString& file)
{
    EXPECT_TRUE(picture.save(file)) << file.toStdString();
    EXPECT_GT(colourCount(picture), 16) << file.toStdString();
    EXPECT_GE(picture.width(), 600) << file.toStdString();
}

void takePictures(const QString& dir)
{
    applyApplicationLook(*qApp);
    for (const QString lang : {"en", "ru"}) {
        QTranslator translator;
        // Only Russian loads a catalogue; English is the text in the sources. The translator goes
        // in before the bench opens its window, so the window's texts are looked up with it in
        // place.
        if (lang == "ru") {
            ASSERT_TRUE(translator.load(guiresources::russianCatalogue()));
            QCoreApplication::installTranslator(&translator);
        }
        {
            mwtest::cWindowBench bench;
            ASSERT_TRUE(bench.unit().serve(proctest::kNewUnit));
            // With automatic start off, a configuring pass holds until Start is pressed, which
            // keeps the window still for the first picture.
            bench.writeSettings({{"ZANTOR/AutoStartSoundTest", 0}});
            {
                // Must be stored before the window opens, so that the log view is part of both
                // pictures.
                QSettings settings;
                settings.setValue(QStringLiteral("GUI/LogVisible"), true);
            }
            bench.open({QStringLiteral("zantor"), bench.writeInput({{"INPUT/RunType", "TEST_AND_CFG"}})});

            ASSERT_TRUE(waitUntil([&] { return bench.askShown(); }, 120000));
            keep(grabSettled(&bench.window()), dir + QStringLiteral("/main_window_during_%1.png").arg(lang));

            bench.askButton("startBtn")->click();
            ASSERT_TRUE(waitUntil([&] { return bench.askButton("okBtn")->isEnabled(); }, 30000));
            bench.askButton("okBtn")->click();
            ASSERT_TRUE(bench.waitPassEnd());
            // The last progress can arrive after the end of the pass; without this wait the
            // picture could catch an unfinished bar.
            ASSERT_TRUE(waitUntil([&] { return bench.progressBar()->value() == 100; }));
            keep(grabSettled(&bench.window()), dir + QStringLiteral("/main_window_after_%1.png").arg(lang));
            if (lang == "ru") {
                EXPECT_EQ(bench.startButton()->text(), QStringLiteral("Начать"));
            }
        }
        // The bench is gone by now, so no window is left to react to the language change. For
        // English nothing was installed and the call does nothing.
        QCoreApplication::removeTranslator(&translator);
    }
    // The style sheet belongs to the whole application and would otherwise stay on for later tests
    // in this process.
    qApp->setStyleSheet(QString());
}

TEST(MainWindowScreenshots, DuringAndAfterAPassInBothLanguages)
{
    // These names must match the files that takePictures writes, without ".png":
    // "main_window_during_%1.png" with "ru" gives main_window_during_ru.
    guitest::takeScreenshots("MainWindowScreenshots.DuringAndAfterAPassInBothLanguages", takePictures,
                             {QStringLiteral("main_window_during_en"), QStringLiteral("main_window_during_ru"),
                              QStringLiteral("main_window_after_en"), QStringLiteral("main_window_after_ru")});
}

} // namespace
