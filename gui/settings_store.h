#pragma once
// The program's settings as one table: the groups and keys of "Settings"
// that the settings dialog writes (in its writing order, with the dialog's
// defaults), and the readers of the main window, the start-up and the
// input dialog with their own defaults and tests. Every reader and writer
// opens its own QSettings (organisation and application names of the
// process) and closes it again, so each one sees what the last writer
// flushed.
#include <QString>
#include <QVariant>
#include <QVector>

namespace settingsstore {

// Looks at the files the store reads (the user's and the system's, the
// application's and the organisation's) before anything reads a setting. A
// file that is not a regular one (a pipe would hold the start for ever) or
// is larger than an input file may be is set aside for this run: every
// reader gets its default as from an empty store, and writes go nowhere.
// Call after the organisation and application names are set. Returns false
// when a file was set aside.
bool guardStoreFiles();

extern const QString kAdapterGroup;   // "Settings/ADAPTERINFO"
extern const QString kAddressGroup;   // "Settings/ADDRESSES"
extern const QString kAppGroup;       // "Settings/ZANTOR"
extern const QString kGuiGroup;       // "GUI"

// Keys of Settings/ADAPTERINFO.
extern const QString kAdapterStr;
extern const QString kDeviceId;
extern const QString kDeviceIdUsb;
extern const QString kSetCanSpeed;
extern const QString kCanSpeed;
// Keys of Settings/ZANTOR.
extern const QString kDebug;
extern const QString kLang;
extern const QString kAutoStart;
extern const QString kAutoExit;
extern const QString kAutoStartSoundTest;
extern const QString kRunSoundTest;
extern const QString kGnssErrors;
extern const QString kUseRawDtcErrors;
extern const QString kRebootOnFinish;
extern const QString kReadQaternion;
extern const QString kShowReport;
extern const QString kTemplatePath;
// Key of GUI.
extern const QString kLogVisible;

// How the dialog stores a value: text, integer, or a flag written as the
// integer 0 or 1.
enum class eValueKind { Text, Integer, Flag };

struct sSettingKey {
    QString group;
    QString key;
    eValueKind kind;
    QVariant dialogDefault;
};

// Every key of the three Settings groups in the order the settings dialog
// writes them (ADAPTERINFO, ADDRESSES, ZANTOR), with the dialog's default.
const QVector<sSettingKey>& dialogKeys();
// The entry of a key, or null.
const sSettingKey* findKey(const QString& group, const QString& key);

// Raw read of one key (a missing key gives `fallback`).
QVariant readValue(const QString& group, const QString& key, const QVariant& fallback);
// A flag as the main window and the run count it: set only when the stored
// value converts to exactly the integer 1.
bool readFlagExactlyOne(const QString& group, const QString& key, int fallback);
// A flag as the settings dialog shows it: any value that reads as true.
bool readFlagAsBool(const QString& group, const QString& key, bool fallback);

// What the main window reads when it is built and again after an input
// dialog in which the settings were accepted.
struct sMainWindowSettings {
    QString adapter;          // shown as "Adapter: %1"
    int deviceId = -1;        // shown as "ID: %1"
    bool autoStart = true;
    bool autoExit = true;
    bool autoStartSoundTest = true;
    bool showReport = true;
    QString logFolder;        // handed to the logger; empty: its default
    bool logVisible = false;  // GUI/LogVisible
};
sMainWindowSettings readMainWindowSettings();
// Writes GUI/LogVisible and flushes.
void writeLogVisible(bool visible);

// The start-up's language test: Russian only when Lang is exactly "ru".
bool startUpLanguageIsRussian();
// The input dialog's profile folder (default "./etc/params").
QString readTemplatePath();

} // namespace settingsstore
