/*
 * Reads and writes the program's settings through QSettings objects that live for one call, so no
 * setting is cached here. guardStoreFiles has to run before the rest: it may redirect a scope's
 * path, and QSettings applies that only to objects constructed later. Reads go through readValue,
 * on which the typed readers build. dialogKeys carries the dialog's defaults, while the readers
 * bring their own.
 */
#include "gui/settings_store.h"

#include "process/run_helpers.h"
#include "runtime/ini_reader.h"
#include "runtime/regular_file.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace settingsstore {

// The slash nests groups: in a .conf store the part before it is the section, so the three
// Settings groups share one section, with keys such as ADAPTERINFO\AdapterStr.
const QString kAdapterGroup = QStringLiteral("Settings/ADAPTERINFO");
const QString kAddressGroup = QStringLiteral("Settings/ADDRESSES");
const QString kAppGroup = QStringLiteral("Settings/ZANTOR");
const QString kGuiGroup = QStringLiteral("GUI");

// These strings are the stored names themselves. Changing one, even its spelling, makes the values
// in existing stores read as missing.
const QString kAdapterStr = QStringLiteral("AdapterStr");
const QString kDeviceId = QStringLiteral("DeviceID");
const QString kDeviceIdUsb = QStringLiteral("DeviceID_USB");
const QString kSetCanSpeed = QStringLiteral("SetCANSpeed");
const QString kCanSpeed = QStringLiteral("CANSpeed");
const QString kDebug = QStringLiteral("Debug");
const QString kLang = QStringLiteral("Lang");
const QString kAutoStart = QStringLiteral("AutoStart");
const QString kAutoExit = QStringLiteral("AutoExit");
const QString kAutoStartSoundTest = QStringLiteral("AutoStartSoundTest");
const QString kRunSoundTest = QStringLiteral("RunSoundTest");
const QString kGnssErrors = QStringLiteral("GNSSErrors");
const QString kUseRawDtcErrors = QStringLiteral("UseRawDTCErrors");
const QString kRebootOnFinish = QStringLiteral("RebootOnFinish");
const QString kReadQaternion = QStringLiteral("ReadQaternion");
const QString kShowReport = QStringLiteral("ShowReport");
const QString kTemplatePath = QStringLiteral("TemplatePath");
const QString kLogVisible = QStringLiteral("LogVisible");

namespace {

// The folder Qt's store keeps a scope's files in, asked of the store itself
// under a name no file has, so nothing of ours is read to learn it.
QString scopeFolder(QSettings::Scope scope)
{
    // The name stands as the organisation, with no application, which gives folder/name.conf;
    // dropping the last part leaves the folder. An application name would add a level.
    const QSettings probe(QSettings::NativeFormat, scope, QStringLiteral(".zantor-store-folder-probe"));
    return QFileInfo(probe.fileName()).absolutePath();
}

// Why a store file cannot be handed to Qt's store; empty when it can.
QString unusableStoreFile(const QString& path)
{
    // The kind is tested first because opening a pipe could block, then the size, and only then is
    // the content read. A missing file is usable, since the store takes it as empty.
    switch (regularfile::kindOf(path)) {
    case regularfile::eKind::Missing:
        return QString();
    case regularfile::eKind::Regular:
        break;
    default:
        return QStringLiteral("not a regular file:");
    }
    if (QFileInfo(path).size() > inireader::cIniReader::kMaxFileSize)
        return QStringLiteral("larger than %1 bytes:").arg(inireader::cIniReader::kMaxFileSize);
    // The store rebuilds such a value, and every other of its section, as
    // soon as one key of the section is read, and a malformed one ends the
    // program. Nothing of ours writes one.
    if (inireader::cIniReader(path, nullptr).holdsStreamedValues())
        return QStringLiteral("it holds a value in the binary form (\"@Variant\" or \"@DateTime\"):");
    return QString();
}

} // namespace

bool guardStoreFiles()
{
#ifdef Q_OS_WIN
    // The registry holds the store there: no file to look at.
    return true;
#else
    const QString organisation = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    bool all = true;
    // With organisation Org and application App the files are Org/App.conf and Org.conf, in the
    // user's folder and then in the system's.
    for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
        const QDir folder(scopeFolder(scope));
        for (const QString& name : {QStringLiteral("%1/%2.conf").arg(organisation, application),
                                    QStringLiteral("%1.conf").arg(organisation)}) {
            const QString path = folder.filePath(name);
            const QString why = unusableStoreFile(path);
            if (why.isEmpty())
                continue;
            qWarning().noquote() << "Settings store set aside," << why << path;
            // A folder below a device cannot exist: nothing is read, and
            // nothing written, for the rest of the run.
            QSettings::setPath(QSettings::NativeFormat, scope, QStringLiteral("/dev/null/zantor-store-set-aside"));
            all = false;
            // setPath has moved the whole scope, so its second file is out of use as well and
            // needs no look. The other scope keeps its path and is still checked.
            break;
        }
    }
    return all;
#endif
}

const QVector<sSettingKey>& dialogKeys()
{
    using namespace canaddress;
    // Built on the first call and constant from then on, so entries keep their addresses for the
    // whole run and findKey can hand out pointers to them.
    static const QVector<sSettingKey> keys {
        {kAdapterGroup, kAdapterStr, eValueKind::Text, QStringLiteral("CMNSI632")},
        {kAdapterGroup, kDeviceId, eValueKind::Integer, 254},
        {kAdapterGroup, kDeviceIdUsb, eValueKind::Text, QStringLiteral("TESEO")},
        {kAdapterGroup, kSetCanSpeed, eValueKind::Flag, false},
        {kAdapterGroup, kCanSpeed, eValueKind::Text, QStringLiteral("500k")},
        {kAddressGroup, kObd11LocalAddrKey, eValueKind::Text, kObd11LocalAddrDefault},
        {kAddressGroup, kObd29LocalAddrKey, eValueKind::Text, kObd29LocalAddrDefault},
        {kAddressGroup, kJ1939LocalAddrKey, eValueKind::Text, kJ1939LocalAddrDefault},
        {kAddressGroup, kObd11RemoteAddrKey, eValueKind::Text, kObd11RemoteAddrDefault},
        {kAddressGroup, kObd29RemoteAddrKey, eValueKind::Text, kObd29RemoteAddrDefault},
        {kAddressGroup, kJ1939RemoteAddrKey, eValueKind::Text, kJ1939RemoteAddrDefault},
        {kAppGroup, kDebug, eValueKind::Text, QString()},
        {kAppGroup, kLang, eValueKind::Text, QStringLiteral("en")},
        {kAppGroup, kAutoStart, eValueKind::Flag, true},
        {kAppGroup, kAutoExit, eValueKind::Flag, true},
        {kAppGroup, kAutoStartSoundTest, eValueKind::Flag, true},
        {kAppGroup, kRunSoundTest, eValueKind::Flag, true},
        {kAppGroup, kGnssErrors, eValueKind::Flag, false},
        {kAppGroup, kUseRawDtcErrors, eValueKind::Flag, false},
        {kAppGroup, kRebootOnFinish, eValueKind::Flag, true},
        {kAppGroup, kReadQaternion, eValueKind::Flag, false},
        {kAppGroup, kShowReport, eValueKind::Flag, true},
        {kAppGroup, kTemplatePath, eValueKind::Text, QStringLiteral("./etc/params")},
    };
    return keys;
}

const sSettingKey* findKey(const QString& group, const QString& key)
{
    for (const sSettingKey& entry : dialogKeys()) {
        if (entry.group == group && entry.key == key)
            return &entry;
    }
    return nullptr;
}

QVariant readValue(const QString& group, const QString& key, const QVariant& fallback)
{
    // The default constructor takes the names of the process, so they must be set by now. The open
    // group ends with the object, which is why no endGroup follows.
    QSettings settings;
    settings.beginGroup(group);
    return settings.value(key, fallback);
}

// Text that is no integer clears ok and counts as false, as does any other number: "true" and "2"
// give false here, though readFlagAsBool gives true for both.
bool readFlagExactlyOne(const QString& group, const QString& key, int fallback)
{
    bool ok = false;
    const int value = readValue(group, key, fallback).toInt(&ok);
    return ok && value == 1;
}

bool readFlagAsBool(const QString& group, const QString& key, bool fallback)
{
    return readValue(group, key, fallback).toBool();
}

sMainWindowSettings readMainWindowSettings()
{
    sMainWindowSettings s;
    // A missing key gives PEAKRP32 and, below, -1, where dialogKeys has CMNSI632 and 254: a new
    // default in the table does not reach this reader.
    s.adapter = readValue(kAdapterGroup, kAdapterStr, QStringLiteral("PEAKRP32")).toString();
    s.deviceId = readValue(kAdapterGroup, kDeviceId, -1).toInt();
    s.autoStart = readFlagExactlyOne(kAppGroup, kAutoStart, 1);
    s.autoExit = readFlagExactlyOne(kAppGroup, kAutoExit, 1);
    s.autoStartSoundTest = readFlagExactlyOne(kAppGroup, kAutoStartSoundTest, 1);
    s.showReport = readFlagExactlyOne(kAppGroup, kShowReport, 1);
    s.logFolder = readValue(kAppGroup, kDebug, QString()).toString();
    // writeLogVisible stores a bool, which QSettings writes as the text "true" or "false". toBool
    // understands that, while readFlagExactlyOne would take "true" for false.
    s.logVisible = readValue(kGuiGroup, kLogVisible, false).toBool();
    return s;
}

void writeLogVisible(bool visible)
{
    QSettings settings;
    settings.beginGroup(kGuiGroup);
    settings.setValue(kLogVisible, visible);
    settings.endGroup();
    settings.sync();
}

bool startUpLanguageIsRussian()
{
    return readValue(kAppGroup, kLang, QStringLiteral("en")).toString() == QLatin1String("ru");
}

QString readTemplatePath()
{
    return readValue(kAppGroup, kTemplatePath, QStringLiteral("./etc/params")).toString();
}

} // namespace settingsstore
