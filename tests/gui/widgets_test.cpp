// The small widgets: the busy panel, the file selector, the language
// manager, the animated tool button, the inline text editor, the little
// widget set and the page selector panels.
#include "gui/animated_tool_button.h"
#include "gui/file_selector.h"
#include "gui/inline_text_editor.h"
#include "gui/lang_manager.h"
#include "gui/page_selector.h"
#include "gui/progress_indicator.h"
#include "gui/sibling_paths.h"
#include "gui/small_widgets.h"
#include "runtime/q_progress_indicator.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/process_helpers.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {

using zantor::test::waitUntil;

// Both variants are top-level widgets that are never shown, so every check goes through accessors
// and signals. The first half covers the panel's defaults and timer, the second how a cancel click
// reaches the owner.
TEST(BusyIndicator, PanelWithAndWithoutCancel)
{
    cProgressIndicator plain(false, nullptr);
    QSignalSpy plainStop(&plain, &cProgressIndicator::stop);
    EXPECT_EQ(plain.cancelButton(), nullptr);
    EXPECT_TRUE(plain.findChildren<QPushButton*>().isEmpty());
    EXPECT_EQ(plain.spinner()->minimumSize(), QSize(100, 100));
    EXPECT_EQ(plain.spinner()->maximumSize(), QSize(100, 100));
    EXPECT_TRUE(plain.autoFillBackground());
    EXPECT_FALSE(plain.isAnimated());
    EXPECT_FALSE(plain.isDisplayedWhenStopped());
    EXPECT_EQ(plain.animationDelay(), 40);
    EXPECT_EQ(plain.color(), QColor(Qt::black));

    // One timer however often it is started; none after a stop, also twice.
    plain.startAnimation();
    plain.startAnimation();
    EXPECT_TRUE(plain.isAnimated());
    // The angle is sampled after the start and then polled. With a step every 40 ms the 3000 ms
    // limit is generous, and the wait ends as soon as the angle differs.
    const int angle = plain.spinner()->angle();
    EXPECT_TRUE(waitUntil([&] { return plain.spinner()->angle() != angle; }, 3000));
    plain.stopAnimation();
    plain.stopAnimation();
    EXPECT_FALSE(plain.isAnimated());
    plain.setAnimationDelay(15);
    plain.setColor(Qt::red);
    plain.setDisplayedWhenStopped(true);
    EXPECT_EQ(plain.animationDelay(), 15);
    EXPECT_EQ(plain.color(), QColor(Qt::red));
    EXPECT_TRUE(plain.isDisplayedWhenStopped());
    // stopAnimation was called twice above, yet the stop signal must stay silent. It reports a
    // request by the user, not the end of the spinning.
    EXPECT_EQ(plainStop.count(), 0);

    cProgressIndicator withCancel(true, nullptr);
    QSignalSpy stop(&withCancel, &cProgressIndicator::stop);
    ASSERT_NE(withCancel.cancelButton(), nullptr);
    EXPECT_EQ(withCancel.cancelButton()->text(), "Cancel");
    // The spinner has to run before the clicks, otherwise the last check could not tell that a
    // click leaves it running. Each click sends its own signal, so two clicks give two.
    withCancel.startAnimation();
    QTest::mouseClick(withCancel.cancelButton(), Qt::LeftButton);
    QTest::mouseClick(withCancel.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(stop.count(), 2);
    EXPECT_TRUE(withCancel.isAnimated()) << "Cancel only signals; the owner stops the spinner";
}

TEST(FileSelector, MarksPathsThatNameNothing)
{
    guitest::GuiEnv env;
    const QString file = env.tempDir() + "/present.txt";
    // The temporary QFile creates an empty file and closes it again at the end of the statement.
    // Only its existence matters for the cases below.
    QFile(file).open(QIODevice::WriteOnly);
    // The style sheet is compared as a whole string, so a change of colour or even spacing in the
    // selector has to be repeated here.
    const QString red = "border: 1px solid red; background-color: rgb( 255, 245, 245 );";
    struct sCase {
        int mode;
        QString text;
        bool marked;
    };
    // Empty text is never marked. OpenFile only asks whether the path exists, so a folder passes
    // too, while present.txt.no is marked. SaveFile accepts the same missing path because saving
    // may create it. Folder marks a path that does not exist.
    const QList<sCase> cases {
        {cFileSelector::OpenFile, "", false},          {cFileSelector::OpenFile, file, false},
        {cFileSelector::OpenFile, env.tempDir(), false}, {cFileSelector::OpenFile, file + ".no", true},
        {cFileSelector::SaveFile, file + ".no", false}, {cFileSelector::SaveFile, "", false},
        {cFileSelector::Folder, env.tempDir(), false},  {cFileSelector::Folder, env.tempDir() + "/none", true},
        {cFileSelector::Folder, "", false},
    };
    for (const sCase& c : cases) {
        // A fresh selector for each case keeps the signal count at exactly one and stops the
        // marking of an earlier case from showing through.
        cFileSelector selector(c.mode);
        QSignalSpy changed(&selector, &cFileSelector::fileNameChanged);
        selector.setFileName(c.text);
        EXPECT_EQ(selector.lineEdit()->styleSheet(), c.marked ? red : QString()) << c.mode << c.text.toStdString();
        EXPECT_EQ(selector.browseButton()->styleSheet(), c.marked ? "border: 1px solid red;" : "");
        EXPECT_EQ(selector.fileName(), c.text);
        EXPECT_EQ(selector.lineEdit()->toolTip(), c.text);
        ASSERT_EQ(changed.count(), 1);
        EXPECT_EQ(changed.first().first().toString(), c.text);
    }

    // A relative folder counts from the working folder.
    const QString cwd = QDir::currentPath();
    // This assertion stands before the change of the working folder. If it ends the test early,
    // the process is still in its original folder.
    ASSERT_TRUE(QDir().mkpath(env.tempDir() + "/etc/params"));
    QDir::setCurrent(env.tempDir());
    cFileSelector folder(cFileSelector::Folder);
    folder.setFileName("./etc/params");
    EXPECT_TRUE(folder.lineEdit()->styleSheet().isEmpty());
    folder.setFileName("./etc/none");
    EXPECT_FALSE(folder.lineEdit()->styleSheet().isEmpty());
    // The working folder belongs to the whole process, so it is put back for the tests that
    // follow. The checks in between are EXPECTs, which do not return early and cannot skip this
    // line.
    QDir::setCurrent(cwd);

    // Typing goes the same way as setFileName.
    cFileSelector typed(cFileSelector::OpenFile);
    QSignalSpy changed(&typed, &cFileSelector::fileNameChanged);
    // Each typed character changes the text, so the eight characters of "/nowhere" give eight
    // signals.
    QTest::keyClicks(typed.lineEdit(), "/nowhere");
    EXPECT_EQ(changed.count(), 8);
    EXPECT_FALSE(typed.lineEdit()->styleSheet().isEmpty());

    // A double click on a disabled field opens nothing.
    typed.lineEdit()->setEnabled(false);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // Qt does not deliver mouse events to a disabled widget in the usual way, so the filter is
    // called directly. Returning false means the event was not consumed.
    EXPECT_FALSE(typed.eventFilter(typed.lineEdit(), &dbl));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // A cancelled browse dialog changes nothing and emits nothing.
    cFileSelector browse(cFileSelector::Folder);
    // The name is set before the spy exists, so any signal counted later can only come from the
    // browse dialog.
    browse.setFileName(env.tempDir());
    QSignalSpy browsed(&browse, &cFileSelector::fileNameChanged);
    // The handler must be registered first, because tbClicked does not return until its dialog is
    // closed.
    guitest::onNextModal([](QWidget* modal) { modal->close(); });
    browse.tbClicked();
    EXPECT_EQ(browsed.count(), 0);
    EXPECT_EQ(browse.fileName(), env.tempDir());
}

// LangManager keeps its state in static storage, so the test calls reset before each fresh load.
// The steps build on each other: no file, a file without a stored choice, an explicit choice, then
// a stored choice at start.
TEST(LangManager, ListAndChoice)
{
    guitest::GuiEnv env;
    zantor::test::LogCapture log;
    LangManager::reset();
    LangManager::initFrom(QString());
    EXPECT_TRUE(log.contains(QtCriticalMsg, "lang.xml not exist"));
    EXPECT_TRUE(LangManager::languages().isEmpty());
    EXPECT_EQ(LangManager::currentLanguage(), "");

    const QString path = env.tempDir() + "/lang.xml";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The list has an id given twice and an element with another tag. The later "ru" entry
    // replaces the name of the first, and the "other" element is skipped, which leaves two
    // languages.
    file.write("<languages><lang id=\"ru\" name=\"Russian\"/><lang id=\"en\" name=\"English\"/>"
               "<lang id=\"ru\" name=\"Русский\"/><other id=\"x\"/></languages>");
    // Closing flushes the buffered text to disk. Without it initFrom could read an empty or
    // partial file.
    file.close();
    LangManager::reset();
    LangManager::initFrom(path);
    EXPECT_EQ(LangManager::languages(), QStringList({"en", "ru"}));
    EXPECT_EQ(LangManager::currentLanguage(), "en") << "map order, not file order";
    EXPECT_EQ(LangManager::languageName("ru"), QStringLiteral("Русский"));
    EXPECT_EQ(LangManager::languageName("de"), "");
    EXPECT_FALSE(QSettings().contains("LangManager/CurrentLanguage")) << "the first choice is not written";

    // An id that is not in the list is refused: the current language stays "en" and nothing is
    // written. Only the accepted "ru" reaches the settings.
    LangManager::setCurrentLanguage("de");
    EXPECT_EQ(LangManager::currentLanguage(), "en");
    EXPECT_FALSE(QSettings().contains("LangManager/CurrentLanguage"));
    LangManager::setCurrentLanguage("ru");
    EXPECT_EQ(QSettings().value("LangManager/CurrentLanguage").toString(), "ru");

    // A stored id the file does not list stays.
    QSettings().setValue("LangManager/CurrentLanguage", "fr");
    LangManager::reset();
    LangManager::initFrom(path);
    EXPECT_EQ(LangManager::currentLanguage(), "fr");

    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
    // Some accounts, such as root, can read a file whatever its permissions say. The probe skips
    // the check where taking away the read right has no effect.
    if (!QFile(path).open(QIODevice::ReadOnly)) {
        LangManager::initFrom(path);
        EXPECT_TRUE(log.contains(QtCriticalMsg, "lang.xml not open"));
    }
    // Clears the static state so that the languages loaded here do not leak into later tests.
    LangManager::reset();
}

// The path is built from the parent of the program folder: .../inst/bin leads to
// .../inst/etc/lang.xml. The folder must exist but the file need not, since lang.xml is never
// created here. An empty file name gives an empty path.
TEST(SiblingPaths, BesideTheProgramFolder)
{
    guitest::GuiEnv env;
    const QString program = env.tempDir() + "/inst/bin";
    ASSERT_TRUE(QDir().mkpath(program));
    ASSERT_TRUE(QDir().mkpath(env.tempDir() + "/inst/etc"));
    EXPECT_EQ(siblingFolderPath("lang.xml", "etc", program), env.tempDir() + "/inst/etc/lang.xml");
    EXPECT_EQ(siblingFolderPath("", "etc", program), "");
    EXPECT_EQ(siblingFolderPath("x.ico", "res", program), "") << "no res folder";
    EXPECT_TRUE(resourceIcon("").isNull());
}

// The first size is the expanded one, the second the collapsed one. The caption depends on the
// icon size reached when the animation ends, not on which of the two calls started it.
TEST(AnimatedToolButton, CaptionOnlyAtTheExpandedSize)
{
    cAnimatedToolButton button(nullptr, QSize(46, 46), QSize(32, 32));
    EXPECT_EQ(button.text(), " ");
    EXPECT_EQ(button.iconSize(), QSize(32, 32));
    EXPECT_TRUE(button.isCheckable());
    EXPECT_TRUE(button.autoRaise());
    EXPECT_EQ(button.animation()->duration(), 90);
    EXPECT_EQ(button.animation()->easingCurve().type(), QEasingCurve::InQuad);

    QAction action("Reports", nullptr);
    action.setCheckable(true);
    button.bindAction(&action);
    // Binding an action while collapsed must not reveal its caption, so the single space stays in
    // place.
    EXPECT_EQ(button.text(), " ");
    EXPECT_EQ(button.toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    QSignalSpy triggered(&action, &QAction::triggered);
    button.click();
    EXPECT_EQ(triggered.count(), 1);
    // The check state follows the action in both directions, so code that only knows the action
    // can drive the button.
    action.setChecked(false);
    EXPECT_FALSE(button.isChecked());
    action.setChecked(true);
    EXPECT_TRUE(button.isChecked());

    QSignalSpy finished(button.animation(), &QPropertyAnimation::finished);
    button.expandAnimated();
    ASSERT_TRUE(finished.wait(3000));
    EXPECT_EQ(button.iconSize(), QSize(46, 46));
    EXPECT_EQ(button.text(), "Reports");

    // Interrupted expand: the caption never shows.
    button.collapseAnimated();
    // The caption goes at the start of the collapse, before the icon has shrunk. On expanding it
    // comes only at the end.
    EXPECT_EQ(button.text(), " ");
    ASSERT_TRUE(finished.wait(3000));
    button.expandAnimated();
    button.collapseAnimated();
    ASSERT_TRUE(finished.wait(3000));
    EXPECT_EQ(button.iconSize(), QSize(32, 32));
    EXPECT_EQ(button.text(), " ");

    // Expanding from the expanded size still ends with the caption.
    button.setIconSize(QSize(46, 46));
    button.expandAnimated();
    ASSERT_TRUE(finished.wait(3000));
    EXPECT_EQ(button.text(), "Reports");

    // With equal sizes the button is at its expanded size even after a collapse, so the caption
    // appears.
    cAnimatedToolButton same(nullptr, QSize(20, 20), QSize(20, 20));
    QAction a("A", nullptr);
    same.bindAction(&a);
    QSignalSpy sameFinished(same.animation(), &QPropertyAnimation::finished);
    same.collapseAnimated();
    ASSERT_TRUE(sameFinished.wait(3000));
    EXPECT_EQ(same.text(), "A");

    zantor::test::LogCapture log;
    // A null animation is reported in the log and the call returns, so the critical message is all
    // there is to check.
    setupAnimation(nullptr);
    EXPECT_TRUE(log.contains(QtCriticalMsg, "No animation"));
}

TEST(InlineTextEditor, DialogGivesBackTextOnlyWhenConfirmed)
{
    cInlineTextEditor editor;
    EXPECT_EQ(editor.buttonPosition(), QwwButtonLineEdit::RightOutside);
    editor.setText("one line");
    struct sCase {
        bool ok;
        QString typed;
        QString result;
    };
    // The cases run on one editor and depend on their order. Cancel keeps "one line", OK takes
    // over the two lines, and the last case confirms without typing, which shows that the dialog
    // opens with the editor's current text.
    for (const sCase& c : {sCase {false, "changed", "one line"}, sCase {true, "first\nsecond", "first\nsecond"},
                           sCase {true, QString(), "first\nsecond"}}) {
        // The handler is set before the click because the mouse click below returns only once the
        // modal dialog has been closed.
        guitest::onNextModal([c](QWidget* modal) {
            auto* dialog = qobject_cast<cPlainTextDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), "Text editor");
            EXPECT_EQ(dialog->objectName(), "cPlainTextDialog");
            if (!c.typed.isEmpty())
                dialog->editor()->setPlainText(c.typed);
            QAbstractButton* button =
                dialog->buttonBox()->button(c.ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
            QTest::mouseClick(button, Qt::LeftButton);
        });
        QSignalSpy clicked(&editor, &QwwButtonLineEdit::buttonClicked);
        QTest::mouseClick(editor.button(), Qt::LeftButton);
        EXPECT_EQ(clicked.count(), 1);
        EXPECT_EQ(editor.text(), c.result);
        // The dialogs are children of the editor, so one that was not deleted would pile up with
        // each click until the editor itself goes.
        EXPECT_TRUE(editor.findChildren<cPlainTextDialog*>().isEmpty()) << "each dialog is deleted";
    }
}

TEST(SmallWidgets, ValidatorRanges)
{
    cUIntValidator full;
    int pos = 0;
    // 4294967295 is the largest 32-bit unsigned value. One more overflows and is Invalid, like a
    // sign or a letter, while an empty field is Acceptable.
    const QList<QPair<QString, QValidator::State>> cases {
        {"", QValidator::Acceptable},         {"4294967295", QValidator::Acceptable},
        {"4294967296", QValidator::Invalid},  {"-1", QValidator::Invalid},
        {"12a", QValidator::Invalid},         {"0", QValidator::Acceptable},
    };
    // The pair is copied because validate takes its text by non-const reference.
    for (auto c : cases)
        EXPECT_EQ(full.validate(c.first, pos), c.second) << c.first.toStdString();
    cUIntValidator ranged(10, 20);
    // A number outside 10 to 20 is Intermediate rather than Invalid, so the user can still type
    // through it: 5 may be on the way to another value. Both bounds belong to the range.
    for (auto c : QList<QPair<QString, QValidator::State>> {{"5", QValidator::Intermediate},
                                                            {"25", QValidator::Intermediate},
                                                            {"10", QValidator::Acceptable},
                                                            {"20", QValidator::Acceptable}})
        EXPECT_EQ(ranged.validate(c.first, pos), c.second) << c.first.toStdString();
    // The bounds are kept as given and not swapped. With 30 as bottom and 20 as top no number
    // fits, so 25 is Intermediate, yet empty text is still Acceptable.
    ranged.setRange(30, 20);
    QString fifteen = "25", empty;
    EXPECT_EQ(ranged.validate(fifteen, pos), QValidator::Intermediate);
    EXPECT_EQ(ranged.validate(empty, pos), QValidator::Acceptable);
    EXPECT_EQ(ranged.bottom(), 30u);
    EXPECT_EQ(ranged.top(), 20u);
}

TEST(SmallWidgets, ClosableProgressComboAndFrame)
{
    cClosableProgress progress;
    EXPECT_EQ(progress.objectName(), "cClosableProgress");
    EXPECT_EQ(progress.progressBar()->value(), 0);
    EXPECT_FALSE(progress.progressBar()->isTextVisible());
    progress.setProgress(42);
    EXPECT_EQ(progress.progressBar()->value(), 42);
    EXPECT_EQ(progress.closeButton()->text(), "X");
    QSignalSpy close(&progress, &cClosableProgress::closeRequest);
    // Press and release are sent separately to show that the request is emitted on release, as
    // with an ordinary button click.
    QTest::mousePress(progress.closeButton(), Qt::LeftButton);
    EXPECT_EQ(close.count(), 0);
    QTest::mouseRelease(progress.closeButton(), Qt::LeftButton);
    EXPECT_EQ(close.count(), 1);

    QWidget parent;
    cComboBox combo(&parent);
    combo.addItems({"a", "b", "c"});
    combo.setCurrentIndex(1);
    // A delta of -120 is one wheel notch down, which would move a plain QComboBox from "b" to "c".
    // This one leaves the index alone and ignores the event, so that it can pass on to the parent,
    // for example to scroll a page.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&combo, &wheel);
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_FALSE(wheel.isAccepted());

    cDarkFrame frame;
    EXPECT_NE(qobject_cast<QFrame*>(&frame), nullptr);
}

TEST(PageSelector, PlainBar)
{
    cPageSelector bar(nullptr, cPageSelector::Vertical);
    // The qualified call bypasses the override, so the bar's own hint is compared with that of the
    // base class.
    EXPECT_EQ(bar.sizeHint(), bar.QWidget::sizeHint()) << "without buttons: the plain hint";
    QAction one("One", nullptr), two("A much longer caption", nullptr);
    bar.addAction(&one);
    bar.addAction(&two);
    ASSERT_EQ(bar.buttons().size(), 2);
    EXPECT_EQ(bar.buttons().at(0)->defaultAction(), &one);
    EXPECT_EQ(bar.buttons().at(0)->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    // Minimum and maximum width are equal, which fixes the width. Both buttons share it although
    // their captions differ in length.
    EXPECT_EQ(bar.buttons().at(0)->minimumWidth(), bar.buttons().at(1)->minimumWidth());
    EXPECT_EQ(bar.buttons().at(0)->maximumWidth(), bar.buttons().at(0)->minimumWidth());
    bar.setIconSize(QSize(40, 40));
    EXPECT_EQ(bar.buttons().at(1)->iconSize(), QSize(40, 40));
    EXPECT_GE(bar.sizeHint().width(), 40);

    cPageSelector row(nullptr, cPageSelector::Horizontal);
    row.addAction(&one);
    EXPECT_EQ(row.buttons().at(0)->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
}

// The stored state is written before the panel is built because the panel reads it on
// construction. The inner block destroys the panel before the settings are read back.
TEST(PageSelector, SidePanelWidensAndRemembers)
{
    guitest::GuiEnv env;
    QSettings().setValue("PageSelector/IsShowHideBtnPressed", true);
    {
        cPageSelector2 panel;
        EXPECT_TRUE(panel.isWidened());
        // The widened state is known at once, but the width still starts at the narrow 38.
        EXPECT_EQ(panel.minimumWidth(), 38);
        EXPECT_TRUE(panel.mainMenuButton()->isHidden());
        QAction page("Reports", nullptr), other("Other", nullptr), sub("Print", nullptr);
        page.setObjectName("reportsAction");
        other.setObjectName("otherAction");
        sub.setObjectName("printAction");
        panel.appendPageAction(&page);
        panel.appendPageAction(&other);
        // A page gets its secondary widget when its first secondary action arrives, so two pages
        // with one such action give one widget. Object names are built from the action names, so
        // the names must be set before the actions are appended.
        panel.appendSecondaryAction(&sub, &page);
        ASSERT_EQ(panel.secondaryWidgets().size(), 1);
        EXPECT_EQ(panel.secondaryWidgets().first()->objectName(), "reportsAction_WIDGET");
        EXPECT_EQ(panel.pageButtons().first()->objectName(), "reportsAction_BTN");
        EXPECT_EQ(panel.secondaryButtons().first()->objectName(), "printAction_BTN");

        // Half a second after construction the stored state widens it.
        EXPECT_TRUE(waitUntil([&] { return panel.minimumWidth() == 78; }, 3000));
        // The caption is waited for separately, as it need not appear at the same moment as the
        // width.
        EXPECT_TRUE(waitUntil([&] { return panel.pageButtons().first()->text() == "Reports"; }, 3000));

        QMenu menu;
        panel.setMainMenu(&menu);
        // isHidden is used because the panel itself is never shown, so isVisible would be false
        // either way.
        EXPECT_FALSE(panel.mainMenuButton()->isHidden());
        panel.showHideBtnPressed();
        // The state flips at once while the width follows later, hence the direct check here and
        // the wait below.
        EXPECT_FALSE(panel.isWidened());
        EXPECT_TRUE(waitUntil([&] { return panel.minimumWidth() == 38; }, 3000));
        EXPECT_EQ(panel.pageButtons().first()->text(), " ");
        panel.setMainMenu(nullptr);
        EXPECT_TRUE(panel.mainMenuButton()->isHidden());

        zantor::test::LogCapture log;
        // The page action was never appended, so there is no page to attach to. The call logs the
        // failure and adds no button, which leaves the count at one.
        QAction orphan("x", nullptr), missing("y", nullptr);
        missing.setObjectName("nowhere");
        panel.appendSecondaryAction(&orphan, &missing);
        EXPECT_TRUE(log.contains(QtCriticalMsg, "Failed to create secondary widget"));
        EXPECT_EQ(panel.secondaryButtons().size(), 1);
    }
    // The press above replaced the stored true with false, so the next panel would start narrow.
    EXPECT_FALSE(QSettings().value("PageSelector/IsShowHideBtnPressed").toBool());
}

} // namespace
