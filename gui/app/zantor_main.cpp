// The program's entry: application object, icon, style sheet, language, then
// the main window, which does the rest of the start-up.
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

    auto window = std::make_unique<cMainWindow>();
    window->show();
    return app.exec();
}
