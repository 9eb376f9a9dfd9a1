#pragma once
// Vehicle profiles: XML files under the template folder, each naming unit
// parameters, parameter files, a name and a version. Builds the tree the
// input dialog shows in its profile combo box (read through the file
// cache), and reads one profile afresh from disk when it is applied.
#include "devicelib/file_entries.h"

#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

class QStandardItem;
class QStandardItemModel;
class QTreeView;

// Fills `model` from the folder: an optional "No profile" row, then the
// folder's profiles and sub-folders (folders not selectable, expanded in
// `view`). Nothing when the model or the view is null.
void buildProfileTree(const QString& folder, QStandardItemModel* model, QTreeView* view, bool withNoProfile,
                      const QIcon& folderIcon);
// One entry of the tree (and, for a folder, everything below it).
void addProfileEntries(QStandardItem* parent, const QFileInfo& entry, QStandardItemModel* model, QTreeView* view,
                       const QIcon& folderIcon);
// The absolute paths of all "*.xml" files under a folder.
QStringList listProfileFiles(const QString& folder);
QStringList collectXmlFiles(const QFileInfo& entry);

// A parameter whose id drives one of the input dialog's fields, in
// document order.
struct sProfileField {
    QString id;
    int value = 0;          // 0 when the parameter is not a number
    bool editable = false;
};

struct sVehicleProfile {
    bool loaded = false;    // the file was read and has a params element
    bool valid = true;      // false: a parameter or entry could not be taken
    int version = 0;
    QString name;
    QHash<QString, QVariant> extParams;
    QHash<QString, QString> extParamsBoard;
    QVector<devicelib::utils::sPathItem> files;
    QVector<sProfileField> fields;
    // Why a loaded profile is not valid: an untranslated text (context
    // "cInputDialog") and the values of its place markers.
    const char* refusal = nullptr;
    QStringList refusalArgs;
};

// The reason a profile was refused, in the language now installed; empty
// for a profile that was not.
QString profileRefusalText(const sVehicleProfile& profile);

// Reads the profile at `path` from disk. A missing, unreadable or malformed
// file, one larger than 1 MiB or nested deeper than 64 levels (logged; the
// tree leaves such files out as well), or one without params, gives loaded
// false. A number parameter that
// is none of decimal, hexadecimal or floating point, or a text holding
// characters that cannot reach the unit's command line (a control
// character; "|" in a file entry) or that the input file's Windows-1251
// cannot hold, or a parameter name the input file
// cannot carry as written (empty; a slash at either end or doubled) gives
// valid false and no data.
sVehicleProfile readVehicleProfile(const QString& path);

// A number parameter's text as decimal, then hexadecimal, then floating
// point (C locale); an invalid variant when none fits.
QVariant parseProfileNumber(const QString& text);

// The item code of a vehicle class value (1 "M1" ... 13 "L7e"), or empty.
QString vehicleClassCode(int value);
// The item code of a fuel bit mask, or empty.
QString fuelCode(int value);
