#include "gui/gui_resources.h"

#include <QFile>
#include <QtGlobal>

// Resources of a static library must be registered by name from outside any
// namespace.
static void initGuiResourceFiles()
{
    Q_INIT_RESOURCE(zantor);
    Q_INIT_RESOURCE(zantor_i18n);
}

namespace guiresources {

void init()
{
    static const bool done = (initGuiResourceFiles(), true);
    Q_UNUSED(done);
}

QString applicationStyleSheet()
{
    QString style;
    for (const char* path : {":/css/zantor.css", ":/css/qt_combobox.css"}) {
        QFile file {QString::fromLatin1(path)};
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        style += QString::fromUtf8(file.readAll());
        file.close();
    }
    return style;
}

QString russianCatalogue()
{
    return QStringLiteral(":/tr/zantor.qm");
}

} // namespace guiresources
