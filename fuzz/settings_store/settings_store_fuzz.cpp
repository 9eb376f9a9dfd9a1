// The settings store's file: anyone with the user's rights may write any
// bytes into "Kelvarin/zantor.conf". The start-up's look at the file and
// every reader of the program take any of them without crashing; and a
// store the start-up kept is still one the settings dialog can write: each
// key it writes over such a file reads back as written.
#include "fuzz/support/fuzz_support.h"
#include "gui/settings_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>

namespace {

QString g_configHome;

void writeStore(const QByteArray& bytes)
{
    const QString folder = g_configHome + QStringLiteral("/Kelvarin");
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/zantor.conf"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fuzz::fail(__FILE__, __LINE__, "the scratch store cannot be written");
    file.write(bytes);
}

// What the dialog writes for a key: its default in the stored form.
QVariant storedForm(const settingsstore::sSettingKey& key)
{
    return key.kind == settingsstore::eValueKind::Flag ? QVariant(key.dialogDefault.toBool() ? 1 : 0)
                                                        : key.dialogDefault;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietStart();
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvarin"));
    QCoreApplication::setApplicationName(QStringLiteral("zantor"));
    g_configHome = fuzz::scratchFolder(QDir::tempPath()) + QStringLiteral("/config");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Each input starts from the scratch store (a set-aside store moves it).
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, g_configHome);
    writeStore(fuzz::bytes(data, size));
    const bool kept = settingsstore::guardStoreFiles();

    for (const settingsstore::sSettingKey& key : settingsstore::dialogKeys())
        settingsstore::readValue(key.group, key.key, key.dialogDefault);
    settingsstore::readMainWindowSettings();
    settingsstore::startUpLanguageIsRussian();
    settingsstore::readTemplatePath();
    if (!kept)
        return 0;

    bool readable = false;
    {
        QSettings store;
        store.allKeys();
        readable = store.status() == QSettings::NoError;
        if (readable) {
            for (const settingsstore::sSettingKey& key : settingsstore::dialogKeys())
                store.setValue(key.group + QLatin1Char('/') + key.key, storedForm(key));
            store.sync();
            readable = store.status() == QSettings::NoError;
        }
    }
    if (!readable)
        return 0;
    for (const settingsstore::sSettingKey& key : settingsstore::dialogKeys())
        FUZZ_CHECK(settingsstore::readValue(key.group, key.key, QVariant()).toString() == storedForm(key).toString());
    return 0;
}
