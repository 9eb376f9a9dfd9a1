// The input and settings dialogs on the smallest screen a line station has:
// 1366 x 768 less a 40 px taskbar and a 19 px title bar leaves 1366 x 709
// for a window. Each dialog's minimum size, with the program's style sheet,
// in English and in Russian, must fit there, and every control must stay
// within the window.
#include "discovery/port_scanner.h"
#include "gui/gui_resources.h"
#include "gui/input_dialog.h"
#include "gui/settings_dialog.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/usb_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLayout>
#include <QTranslator>

#include <functional>
#include <memory>

namespace {

constexpr int kScreenWidth = 1366;
constexpr int kWindowHeight = 768 - 40 - 19;

// Every visible control of the window lies inside it when the window has
// its minimum size.
void expectControlsInside(QWidget* window)
{
    window->layout()->activate();
    const QRect area = window->rect();
    for (QWidget* child : window->findChildren<QWidget*>()) {
        if (!child->isVisibleTo(window) || child->isWindow())
            continue;
        const QRect box(child->mapTo(window, QPoint(0, 0)), child->size());
        EXPECT_TRUE(area.contains(box)) << child->objectName().toStdString();
    }
}

TEST(ScreenFit, BothDialogsFitASmallScreenInBothLanguages)
{
    guitest::GuiEnv env;
    zantor::test::UsbFixture usb;
    env.setTemplatePath(guitest::templatesDir());
    qApp->setStyleSheet(guiresources::applicationStyleSheet());
    // The settings dialog as the operator opens it: from the input dialog,
    // whose style rules it takes on.
    cInputDialog parent;
    struct sDialog {
        const char* name;
        std::function<std::unique_ptr<QDialog>()> make;
    };
    const sDialog dialogs[] = {
        {"input dialog", [] { return std::unique_ptr<QDialog>(new cInputDialog); }},
        {"settings dialog", [&parent] { return std::unique_ptr<QDialog>(new cSettingsDialog(&parent)); }},
    };
    for (const bool russian : {false, true}) {
        QTranslator translator;
        if (russian) {
            ASSERT_TRUE(translator.load(guiresources::russianCatalogue()));
            QCoreApplication::installTranslator(&translator);
        }
        for (const sDialog& d : dialogs) {
            SCOPED_TRACE(std::string(d.name) + (russian ? " (ru)" : " (en)"));
            const std::unique_ptr<QDialog> dialog = d.make();
            dialog->show();
            dialog->layout()->activate();
            // The settings dialog takes its parent's place when shown.
            dialog->resize(dialog->minimumSize());
            const QSize least = dialog->minimumSize();
            std::printf("%s %s: minimum %d x %d\n", d.name, russian ? "ru" : "en", least.width(), least.height());
            EXPECT_LE(least.width(), kScreenWidth);
            EXPECT_LE(least.height(), kWindowHeight);
            expectControlsInside(dialog.get());
        }
        cPortScaner::destroy();
        QCoreApplication::removeTranslator(&translator);
    }
    qApp->setStyleSheet(QString());
}

} // namespace
