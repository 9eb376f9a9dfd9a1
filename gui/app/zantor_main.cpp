// The program's entry: application object, icon, style sheet, language, the
// tracker wake-up that opening a multiplexed unit calls, then the main
// window, which does the rest of the start-up.
#include "devicelib/tracker_wake_up.h"
#include "gui/application_setup.h"
#include "gui/main_window.h"

#include <QApplication>
#include <memory>

int main(int argc, char* argv[])
{
    prepareApplicationIdentity();
    QApplication app(argc, argv);
    applyApplicationLook(app);
    installLanguage(app);
    // Before anything can open a unit: a tracker behind the dongle opens
    // only once it is woken.
    devicelib::installTrackerWakeUp();

    auto window = std::make_unique<cMainWindow>();
    window->show();
    return app.exec();
}
