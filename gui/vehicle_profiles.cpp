/*
 * Finds vehicle profiles, which are XML files, below a folder and reads a single one into a
 * sVehicleProfile. Two recursive walks share the folder rules: addEntries fills an item model with
 * the profiles it can parse, and collectFiles returns paths without parsing. Each public call
 * starts its own FolderSet, so no walk remembers an earlier one. The tree keeps a profile's path
 * in Qt::UserRole + 1; readVehicleProfile takes a path, opens the file itself, and reports a
 * refusal that profileRefusalText turns into words.
 */
#include "gui/vehicle_profiles.h"

#include "gui/input_codec.h"
#include "gui/input_file.h"
#include "gui/sibling_paths.h"
#include "devicelib/bounded_xml.h"
#include "runtime/file_cacher.h"
#include "runtime/regular_file.h"
#include "runtime/log_prefix.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QLocale>
#include <QSet>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTreeView>

#include <climits>
#include <cmath>

namespace {

using devicelib::utils::kMaxXmlBytes;

// The reasons a profile is refused, as the operator reads them beside the
// profile box; the log says the same in English.
const char* const kNameRefused =
    QT_TRANSLATE_NOOP("cInputDialog", "Profile name holds a control character or one Windows-1251 cannot hold");
// QT_TRANSLATE_NOOP only marks the text for translation; the lookup happens in profileRefusalText,
// which must name the same context. The places %1 and %2 are filled there from refusalArgs, in
// order.
const char* const kFileEntryRefused = QT_TRANSLATE_NOOP(
    "cInputDialog", "File entry holds a control character, '|' or one Windows-1251 cannot hold: %1");
const char* const kParameterRefused = QT_TRANSLATE_NOOP("cInputDialog", "Parameter '%1' has incorrect value ('%2')");

// Only logs; leaving the profile out is up to the caller.
void dropProfile(const QString& path, const QString& reason)
{
    qWarning() << RT_LOG_PREFIX << "Vehicle profile dropped:" << path << reason;
}

bool withinSize(qint64 size, const QString& path)
{
    // The limit is inclusive: a file of exactly kMaxXmlBytes passes.
    if (size <= kMaxXmlBytes)
        return true;
    dropProfile(path, QStringLiteral("larger than %1 bytes").arg(kMaxXmlBytes));
    return false;
}

// The profile's document, or false after logging why it cannot be one.
bool parseProfile(const QByteArray& data, const QString& path, QDomDocument& doc)
{
    QString why;
    if (devicelib::utils::parseBoundedXml(data, doc, &why) == devicelib::utils::eXmlRead::Ok)
        return true;
    dropProfile(path, why);
    return false;
}

// The real folders a walk has entered. A symbolic link back up the tree
// would otherwise make the walk list the same folders again and again,
// until the names grow past what the system resolves.
using FolderSet = QSet<QString>;

// True the first time a walk meets a real folder, false for anything else
// and for a folder already entered under another name.
bool enterFolder(const QString& folder, FolderSet& walked)
{
    if (!regularfile::isFolder(folder))
        return false;
    // The canonical path has its links resolved, so one folder has one name in the set. If a/b/up
    // links to a, it resolves to a, which the walk entered first, and the walk stops there.
    const QString real = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty() || walked.contains(real))
        return false;
    walked.insert(real);
    return true;
}

// Entries come unsorted, in whatever order the system lists them, and both walks keep that order.
// QDir's name filter ignores case by default, so A.XML is listed too.
QFileInfoList folderEntries(const QString& folder)
{
    // AllDirs: the name filter picks files only; folders of any name count.
    // Pipes and devices are left out (no QDir::System).
    return QDir(folder).entryInfoList({QStringLiteral("*.xml")},
                                      QDir::Files | QDir::AllDirs | QDir::Readable | QDir::NoDotAndDotDot,
                                      QDir::Unsorted);
}

void addEntries(QStandardItem* parent, const QFileInfo& entry, QStandardItemModel* model, QTreeView* view,
                const QIcon& folderIcon, FolderSet& walked);

// Goes depth first and returns absolute paths. A file is judged by its kind alone, so the result
// may hold XML files that are no profiles.
QStringList collectFiles(const QFileInfo& entry, FolderSet& walked)
{
    if (!entry.isDir()) {
        // A link to a pipe or a device is listed by the folder, yet no profile.
        if (regularfile::kindOf(entry.absoluteFilePath()) != regularfile::eKind::Regular)
            return {};
        return {entry.absoluteFilePath()};
    }
    QStringList files;
    if (!enterFolder(entry.absoluteFilePath(), walked))
        return files;
    for (const QFileInfo& child : folderEntries(entry.absoluteFilePath()))
        files += collectFiles(child, walked);
    return files;
}

QDomElement paramsElement(const QDomDocument& doc)
{
    // The first such element at any depth counts. Without one, item(0) is a null node and the
    // result a null element, which callers must test with isNull.
    return doc.elementsByTagName(QStringLiteral("params")).item(0).toElement();
}

// A null parent means the top level. Either way the model side takes ownership of the item.
void appendRow(QStandardItem* parent, QStandardItemModel* model, QStandardItem* item)
{
    if (parent)
        parent->appendRow(item);
    else
        model->appendRow(item);
}

bool unitText(const QString& text)
{
    return !inputfile::containsControlCharacter(text);
}

// A value the input file carries as written: its codec would put "?" in
// place of a character it cannot hold, and the unit would get that.
bool valueText(const QString& text)
{
    return unitText(text) && inputcodec::fitsInputFile(text);
}

bool entryText(const QString& text)
{
    return valueText(text) && !text.contains(QLatin1Char('|'));
}

// A parameter name the input file carries as written: its INI store drops
// an empty key and folds a slash at either end or a doubled one, so the
// unit would get another name or none.
bool parameterName(const QString& id)
{
    return unitText(id) && !id.isEmpty() && !id.startsWith(QLatin1Char('/')) && !id.endsWith(QLatin1Char('/'))
           && !id.contains(QLatin1String("//"));
}

} // namespace

void buildProfileTree(const QString& folder, QStandardItemModel* model, QTreeView* view, bool withNoProfile,
                      const QIcon& folderIcon)
{
    if (!model || !view)
        return;
    // Removes the header items along with the rows.
    model->clear();
    if (withNoProfile) {
        auto* none = new QStandardItem(QObject::tr("No profile"));
        none->setData(QObject::tr("Vehicle parameters will not be set"), Qt::ToolTipRole);
        // Same role as a profile's path, here empty, so whoever reads the role can tell this row
        // from a real profile.
        none->setData(QString(), Qt::UserRole + 1);
        model->appendRow(none);
    }
    FolderSet walked;
    // Entering the top folder first keeps a link back to it from listing the whole tree again
    // below itself.
    if (!enterFolder(folder, walked))
        return;
    for (const QFileInfo& entry : folderEntries(folder))
        addEntries(nullptr, entry, model, view, folderIcon, walked);
}

void addProfileEntries(QStandardItem* parent, const QFileInfo& entry, QStandardItemModel* model, QTreeView* view,
                       const QIcon& folderIcon)
{
    // The set is new for each call, so a folder added by one call can be added again by the next.
    FolderSet walked;
    addEntries(parent, entry, model, view, folderIcon, walked);
}

namespace {

void addEntries(QStandardItem* parent, const QFileInfo& entry, QStandardItemModel* model, QTreeView* view,
                const QIcon& folderIcon, FolderSet& walked)
{
    if (!model)
        return;
    if (entry.isDir()) {
        // A folder met again through a link is not shown a second time.
        if (!enterFolder(entry.absoluteFilePath(), walked))
            return;
        QIcon icon = folderIcon;
        if (icon.isNull())
            icon = resourceIcon(QStringLiteral("folder.ico"));
        auto* item = new QStandardItem(icon, entry.baseName());
        // Folder rows only group the profiles: they cannot be selected and carry no path.
        item->setSelectable(false);
        appendRow(parent, model, item);
        // Has to follow appendRow, because an item has no valid index until it is in the model.
        if (view)
            view->setExpanded(item->index(), true);
        for (const QFileInfo& child : folderEntries(entry.absoluteFilePath()))
            addEntries(item, child, model, view, folderIcon, walked);
        return;
    }
    const QString path = entry.absoluteFilePath();
    // Checked before the cache holds the whole file.
    if (!withinSize(entry.size(), path))
        return;
    QDomDocument doc;
    if (!parseProfile(filecacher::cFileCacher::instance()->getFileData(path), path, doc))
        return;
    // A file that parses but has no params element, or no name to show, is left out without a log
    // line. readVehicleProfile is less strict and puts "?" for a missing name.
    const QDomElement params = paramsElement(doc);
    if (params.isNull())
        return;
    const QString name = params.attribute(QStringLiteral("name"));
    if (name.isEmpty())
        return;
    auto* item = new QStandardItem(name);
    // Both values go in with one arg call, so a name that contains "%2" is not replaced by the
    // path.
    item->setData(QStringLiteral("%1<br>%2").arg(name, path), Qt::ToolTipRole);
    item->setData(path, Qt::UserRole + 1);
    appendRow(parent, model, item);
}

} // namespace

QStringList listProfileFiles(const QString& folder)
{
    if (!QDir(folder).exists()) {
        qCritical() << "Dir not exists:" << folder;
        return {};
    }
    FolderSet walked;
    // The top folder is entered here because the loop hands collectFiles only its children;
    // collectXmlFiles lets collectFiles enter the folder it is given.
    if (!enterFolder(folder, walked))
        return {};
    QStringList files;
    for (const QFileInfo& entry : folderEntries(folder))
        files += collectFiles(entry, walked);
    return files;
}

QStringList collectXmlFiles(const QFileInfo& entry)
{
    FolderSet walked;
    return collectFiles(entry, walked);
}

// Tries decimal, then hexadecimal, then a real number, and the order decides the meaning: "10" is
// 10, "1F" is 31, "1e3" is hexadecimal 483 rather than 1000, and "2.5" stays a double.
// "3000000000" exceeds int in both bases and so comes back as a double. Text that fits none gives
// an invalid QVariant.
QVariant parseProfileNumber(const QString& text)
{
    bool ok = false;
    const int dec = text.toInt(&ok, 10);
    if (ok)
        return dec;
    const int hex = text.toInt(&ok, 16);
    if (ok)
        return hex;
    QLocale c = QLocale::c();
    // Without this option "1,000" would be read as 1000; with it the text is no number.
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    const double real = c.toDouble(text, &ok);
    // "nan" and "inf" read as numbers, but no unit parameter takes them.
    if (ok && std::isfinite(real))
        return real;
    return QVariant();
}

QString vehicleClassCode(int value)
{
    static const char* const codes[] = {"M1", "M2", "M3", "N1", "N2", "N3", "L1e",
                                        "L2e", "L3e", "L4e", "L5e", "L6e", "L7e"};
    // Codes count from 1 while the array counts from 0: 1 gives M1, 7 gives L1e, 13 gives L7e. The
    // check keeps the index inside the array.
    if (value < 1 || value > 13)
        return QString();
    return QLatin1String(codes[value - 1]);
}

// The values add up from 1, 2, 4, 8, 16 and 32, one for each fuel: 5 is 1 + 4, gasoline with CGAZ,
// and 48 is 32 + 16. Sums not listed, such as 3 or 12, give an empty string. The order of the
// names is not that of the values (20 is "ELECTRIC,CGAZ"), so joining names by bit would change
// the text.
QString fuelCode(int value)
{
    switch (value) {
    case 1: return QStringLiteral("GASOLINE");
    case 2: return QStringLiteral("DIESEL");
    case 4: return QStringLiteral("CGAZ");
    case 5: return QStringLiteral("GASOLINE,CGAZ");
    case 6: return QStringLiteral("DIESEL,CGAZ");
    case 8: return QStringLiteral("LGAZ");
    case 9: return QStringLiteral("GASOLINE,LGAZ");
    case 10: return QStringLiteral("DIESEL,LGAZ");
    case 16: return QStringLiteral("ELECTRIC");
    case 17: return QStringLiteral("GASOLINE,ELECTRIC");
    case 18: return QStringLiteral("DIESEL,ELECTRIC");
    case 20: return QStringLiteral("ELECTRIC,CGAZ");
    case 24: return QStringLiteral("ELECTRIC,LGAZ");
    case 32: return QStringLiteral("HYDROGEN");
    case 48: return QStringLiteral("HYDROGEN,ELECTRIC");
    default: return QString();
    }
}

QString profileRefusalText(const sVehicleProfile& profile)
{
    if (!profile.refusal)
        return QString();
    // Translated at each call, so the text follows the translator installed at that moment.
    const QString text = QCoreApplication::translate("cInputDialog", profile.refusal);
    const QStringList& args = profile.refusalArgs;
    // In one call: a value holding "%1" must not take the next one's place.
    switch (args.size()) {
    case 0: return text;
    case 1: return text.arg(args[0]);
    default: return text.arg(args[0], args[1]);
    }
}

// A file that cannot be opened, is too large, does not parse or has no params element gives a
// default profile. Once loaded is set, a bad entry refuses the whole profile instead of being
// skipped.
sVehicleProfile readVehicleProfile(const QString& path)
{
    sVehicleProfile profile;
    QFile file;
    if (!regularfile::openForReading(file, path))
        return profile;
    if (!withinSize(file.size(), path))
        return profile;
    QDomDocument doc;
    // The file may have grown since the size check. The read stays bounded, and the extra byte
    // leaves such a buffer over the limit instead of passing for a complete file.
    if (!parseProfile(file.read(kMaxXmlBytes + 1), path, doc))
        return profile;
    const QDomElement params = paramsElement(doc);
    if (params.isNull())
        return profile;
    profile.loaded = true;

    bool ok = false;
    profile.version = params.attribute(QStringLiteral("version"), QStringLiteral("0")).toInt(&ok, 10);
    // A version that is no decimal number counts as 0, the same as a missing one.
    if (!ok)
        profile.version = 0;
    profile.name = params.attribute(QStringLiteral("name"), QStringLiteral("?"));

    // Throws away the files and parameters gathered so far, so a refused profile never carries
    // half its content. Version and name are copied out first because the assignment resets them.
    // With loaded true and valid false, a caller can tell it from a file that could not be read.
    auto refuse = [&profile](const char* reason, const QStringList& args) {
        const int version = profile.version;
        const QString name = profile.name;
        profile = sVehicleProfile();
        profile.loaded = true;
        profile.valid = false;
        profile.version = version;
        profile.name = name;
        profile.refusal = reason;
        profile.refusalArgs = args;
        return profile;
    };
    if (!valueText(profile.name)) {
        qCritical() << RT_LOG_PREFIX << "Profile name holds a control character or one Windows-1251 cannot hold:"
                    << path;
        return refuse(kNameRefused, {});
    }

    const QDomNodeList fileGroups = params.elementsByTagName(QStringLiteral("files"));
    for (int g = 0; g < fileGroups.count(); ++g) {
        const QDomNodeList entries = fileGroups.item(g).toElement().elementsByTagName(QStringLiteral("file"));
        for (int i = 0; i < entries.count(); ++i) {
            const QDomElement e = entries.item(i).toElement();
            const QString source = e.attribute(QStringLiteral("source"));
            // Skipped before the text checks, so a bad character in such an entry does not refuse
            // the profile. The comparison is case-sensitive.
            if (source.endsWith(QLatin1String("board.inf")))
                continue;
            devicelib::utils::sPathItem item {source, e.attribute(QStringLiteral("dest")),
                                              e.attribute(QStringLiteral("param")),
                                              e.attribute(QStringLiteral("board"))};
            // All four attributes must pass; the message names the entry by its source whichever
            // one failed.
            if (!entryText(item.source) || !entryText(item.dest) || !entryText(item.param)
                || !entryText(item.board)) {
                qCritical() << RT_LOG_PREFIX
                            << "File entry holds a control character, '|' or one Windows-1251 cannot hold:" << source;
                return refuse(kFileEntryRefused, {source});
            }
            profile.files.append(item);
        }
    }

    const QDomNodeList sets = params.elementsByTagName(QStringLiteral("set"));
    for (int s = 0; s < sets.count(); ++s) {
        const QDomNodeList list = sets.item(s).toElement().elementsByTagName(QStringLiteral("param"));
        for (int i = 0; i < list.count(); ++i) {
            const QDomElement e = list.item(i).toElement();
            const QString id = e.attribute(QStringLiteral("id"));
            const QString type = e.attribute(QStringLiteral("type")).toLower();
            const QString text = e.text();
            // Only a value that converts to 1 makes the field editable; "true" converts to 0 and
            // does not.
            const bool editable = e.attribute(QStringLiteral("editable"), QStringLiteral("0")).toInt(nullptr, 10) == 1;
            const QString board = e.attribute(QStringLiteral("board"));
            if (!parameterName(id) || !valueText(text) || !valueText(board)) {
                qCritical() << RT_LOG_PREFIX
                            << QStringLiteral("Parameter '%1' has incorrect value ('%2')").arg(id, text);
                return refuse(kParameterRefused, {id, text});
            }
            // A type other than "number" keeps the text as it stands and leaves the field value at
            // 0.
            QVariant value = text;
            int fieldValue = 0;
            if (type == QLatin1String("number")) {
                value = parseProfileNumber(text);
                // An empty text of type number ends here as well, since it fits none of the number
                // forms.
                if (!value.isValid()) {
                    qCritical() << RT_LOG_PREFIX
                                << QStringLiteral("Parameter '%1' has incorrect value ('%2')").arg(id, text);
                    return refuse(kParameterRefused, {id, text});
                }
                // A fraction drives a field as its nearest whole number
                // (halves upwards); a number beyond int as the nearest end.
                fieldValue = value.type() == QVariant::Double
                                 ? int(std::floor(qBound(double(INT_MIN), value.toDouble(), double(INT_MAX)) + 0.5))
                                 : value.toInt();
            }
            // Parameters without a board get no entry, so a missing id means that none was named.
            if (!board.isEmpty())
                profile.extParamsBoard.insert(id, board);
            // extParams keeps the exact value and fields the whole number: 2.5 is stored as 2.5
            // but shown to the field as 3, -2.5 as -2, and 3000000000 as 2147483647. fields also
            // keeps the order of the document.
            profile.extParams.insert(id, value);
            profile.fields.append({id, fieldValue, editable});
        }
    }
    return profile;
}
