#pragma once
// Helpers of the tests of the sound-test window, the result dialog and the
// report view: texts in failure messages, a window's parts by object name,
// the report fixtures, and the Russian catalogue installed for a scope.
#include "tests/support/test_paths.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QString>
#include <QTranslator>
#include <QWidget>

#include <ostream>
#include <stdexcept>
#include <string>

// Failure messages show texts, not code units. Internal to each test file,
// so another printer of the same kind elsewhere cannot clash with it.
static inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace zantor::test {

// A part of a window found by its object name, as the style sheet finds it.
template <typename T>
T* part(const QWidget& window, const char* name)
{
    T* found = window.findChild<T*>(QLatin1String(name));
    if (!found)
        throw std::runtime_error(std::string("no part named ") + name);
    return found;
}

// A result report of tests/gui/fixtures/reports (Windows-1251).
inline QString reportFixture(const char* name)
{
    return sourceDir() + QStringLiteral("/tests/gui/fixtures/reports/") + QLatin1String(name);
}

// The catalogue as the program carries it, else as the build compiled it.
inline QString russianCatalogue()
{
    const QString resource = QStringLiteral(":/i18n/zantor_ru.qm");
    return QFile::exists(resource) ? resource : buildDir() + QStringLiteral("/gui/i18n/zantor_ru.qm");
}

// The Russian catalogue, installed while the object lives.
class RussianTexts {
public:
    RussianTexts()
    {
        m_loaded = m_translator.load(russianCatalogue());
        if (m_loaded)
            QApplication::installTranslator(&m_translator);
        announce();
    }
    ~RussianTexts()
    {
        QApplication::removeTranslator(&m_translator);
        announce();
    }
    RussianTexts(const RussianTexts&) = delete;
    RussianTexts& operator=(const RussianTexts&) = delete;

    bool loaded() const { return m_loaded; }

private:
    // Outside a running event loop the application does not tell the
    // windows that the language changed; tell them as it would.
    static void announce()
    {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            QEvent change(QEvent::LanguageChange);
            QApplication::sendEvent(window, &change);
        }
    }

    QTranslator m_translator;
    bool m_loaded = false;
};

} // namespace zantor::test
