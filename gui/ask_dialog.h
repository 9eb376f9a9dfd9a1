#pragma once
// The sound-test window: tells the operator how to judge the unit's sound
// path, lets them start the test and then asks for the verdict. The window
// only reports button presses; the main window relays them to the run and
// decides when the window shows and hides.
//
// The widgets come from the Designer form "ask_dialog.ui" and keep its
// object names ("startBtn", "okBtn", "errorBtn", ...), which the style sheet
// and the tests find them by. The form is held, not inherited, so that users
// of this header need not see the generated form header.
#include <QWidget>

#include <memory>

class QCloseEvent;
class QEvent;

namespace Ui {
class cAskDialog;
}

class cAskDialog : public QWidget {
    Q_OBJECT

public:
    explicit cAskDialog(QWidget* parent = nullptr);
    ~cAskDialog() override;

signals:
    void start();
    void ok();
    void err();

public slots:
    // Back to the first shown state: start usable, no verdict yet.
    void init();
    void enableAnswer(bool ok = true);
    void startSlot();

protected:
    // The run waits for a verdict, so the window must not be dismissed
    // without one.
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::unique_ptr<Ui::cAskDialog> ui;
};
