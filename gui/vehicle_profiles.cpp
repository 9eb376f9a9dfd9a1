#include "gui/vehicle_profiles.h"

#include "gui/input_codec.h"
#include "gui/input_file.h"
#include "gui/sibling_paths.h"
#include "runtime/file_cacher.h"
#include "runtime/log_prefix.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QLocale>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTreeView>
#include <QXmlStreamReader>

#include <climits>
#include <cmath>

namespace {

// Bounds far above any real profile (a few kilobytes, four levels deep).
// The DOM parser recurses once per level and builds a large tree per byte:
// a profile beyond them would end the program, not describe a vehicle.
constexpr qint64 kMaxProfileBytes = 1024 * 1024;
constexpr int kMaxProfileDepth = 64;

// The reasons a profile is refused, as the operator reads them beside the
// profile box; the log says the same in English.
const char* const kNameRefused =
    QT_TRANSLATE_NOOP("cInputDialog", "Profile name holds a control character or one Windows-1251 cannot hold");
const char* const kFileEntryRefused = QT_TRANSLATE_NOOP(
    "cInputDialog", "File entry holds a control character, '|' or one Windows-1251 cannot hold: %1");
const char* const kParameterRefused = QT_TRANSLATE_NOOP("cInputDialog", "Parameter '%1' has incorrect value ('%2')");

void dropProfile(const QString& path, const QString& reason)
{
    qWarning() << RT_LOG_PREFIX << "Vehicle profile dropped:" << path << reason;
}

bool withinSize(qint64 size, const QString& path)
{
    if (size <= kMaxProfileBytes)
        return true;
    dropProfile(path, QStringLiteral("larger than %1 bytes").arg(kMaxProfileBytes));
    return false;
}

// The profile's document, or false after logging why it cannot be one. The
// depth is measured by a streaming pass first, which does not recurse.
bool parseProfile(const QByteArray& data, const QString& path, QDomDocument& doc)
{
    if (!withinSize(data.size(), path))
        return false;
    QXmlStreamReader reader(data);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > kMaxProfileDepth) {
            dropProfile(path, QStringLiteral("nested deeper than %1 levels").arg(kMaxProfileDepth));
            return false;
        }
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    QString error;
    int line = 0;
    int column = 0;
    if (reader.hasError()) {
        error = reader.errorString();
        line = int(reader.lineNumber());
        column = int(reader.columnNumber());
    } else if (doc.setContent(data, &error, &line, &column)) {
        return true;
    }
    dropProfile(path, QStringLiteral("not well-formed XML: %1 (line %2, column %3)").arg(error).arg(line).arg(column));
    return false;
}

QFileInfoList folderEntries(const QString& folder)
{
    QDir dir(folder);
    if (!dir.exists())
        return {};
    // AllDirs: the name filter picks files only; folders of any name count.
    return dir.entryInfoList({QStringLiteral("*.xml")},
                             QDir::Files | QDir::AllDirs | QDir::Readable | QDir::NoDotAndDotDot, QDir::Unsorted);
}

QDomElement paramsElement(const QDomDocument& doc)
{
    return doc.elementsByTagName(QStringLiteral("params")).item(0).toElement();
}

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
    model->clear();
    if (withNoProfile) {
        auto* none = new QStandardItem(QObject::tr("No profile"));
        none->setData(QObject::tr("Vehicle parameters will not be set"), Qt::ToolTipRole);
        none->setData(QString(), Qt::UserRole + 1);
        model->appendRow(none);
    }
    for (const QFileInfo& entry : folderEntries(folder))
        addProfileEntries(nullptr, entry, model, view, folderIcon);
}

void addProfileEntries(QStandardItem* parent, const QFileInfo& entry, QStandardItemModel* model, QTreeView* view,
                       const QIcon& folderIcon)
{
    if (!model)
        return;
    if (entry.isDir()) {
        QIcon icon = folderIcon;
        if (icon.isNull())
            icon = resourceIcon(QStringLiteral("folder.ico"));
        auto* item = new QStandardItem(icon, entry.baseName());
        item->setSelectable(false);
        appendRow(parent, model, item);
        if (view)
            view->setExpanded(item->index(), true);
        for (const QFileInfo& child : folderEntries(entry.absoluteFilePath()))
            addProfileEntries(item, child, model, view, folderIcon);
        return;
    }
    const QString path = entry.absoluteFilePath();
    // Checked before the cache holds the whole file.
    if (!withinSize(entry.size(), path))
        return;
    QDomDocument doc;
    if (!parseProfile(filecacher::cFileCacher::instance()->getFileData(path), path, doc))
        return;
    const QDomElement params = paramsElement(doc);
    if (params.isNull())
        return;
    const QString name = params.attribute(QStringLiteral("name"));
    if (name.isEmpty())
        return;
    auto* item = new QStandardItem(name);
    item->setData(QStringLiteral("%1<br>%2").arg(name, path), Qt::ToolTipRole);
    item->setData(path, Qt::UserRole + 1);
    appendRow(parent, model, item);
}

QStringList listProfileFiles(const QString& folder)
{
    if (!QDir(folder).exists()) {
        qCritical() << "Dir not exists:" << folder;
        return {};
    }
    QStringList files;
    for (const QFileInfo& entry : folderEntries(folder))
        files += collectXmlFiles(entry);
    return files;
}

QStringList collectXmlFiles(const QFileInfo& entry)
{
    if (!entry.isDir())
        return {entry.absoluteFilePath()};
    QStringList files;
    for (const QFileInfo& child : folderEntries(entry.absoluteFilePath()))
        files += collectXmlFiles(child);
    return files;
}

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
    if (value < 1 || value > 13)
        return QString();
    return QLatin1String(codes[value - 1]);
}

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
    const QString text = QCoreApplication::translate("cInputDialog", profile.refusal);
    const QStringList& args = profile.refusalArgs;
    // In one call: a value holding "%1" must not take the next one's place.
    switch (args.size()) {
    case 0: return text;
    case 1: return text.arg(args[0]);
    default: return text.arg(args[0], args[1]);
    }
}

sVehicleProfile readVehicleProfile(const QString& path)
{
    sVehicleProfile profile;
    QFile file(path);
    if (path.isEmpty() || !file.exists() || !file.open(QIODevice::ReadOnly))
        return profile;
    if (!withinSize(file.size(), path))
        return profile;
    QDomDocument doc;
    if (!parseProfile(file.read(kMaxProfileBytes + 1), path, doc))
        return profile;
    const QDomElement params = paramsElement(doc);
    if (params.isNull())
        return profile;
    profile.loaded = true;

    bool ok = false;
    profile.version = params.attribute(QStringLiteral("version"), QStringLiteral("0")).toInt(&ok, 10);
    if (!ok)
        profile.version = 0;
    profile.name = params.attribute(QStringLiteral("name"), QStringLiteral("?"));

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
            if (source.endsWith(QLatin1String("board.inf")))
                continue;
            devicelib::utils::sPathItem item {source, e.attribute(QStringLiteral("dest")),
                                              e.attribute(QStringLiteral("param")),
                                              e.attribute(QStringLiteral("board"))};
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
            const bool editable = e.attribute(QStringLiteral("editable"), QStringLiteral("0")).toInt(nullptr, 10) == 1;
            const QString board = e.attribute(QStringLiteral("board"));
            if (!parameterName(id) || !valueText(text) || !valueText(board)) {
                qCritical() << RT_LOG_PREFIX
                            << QStringLiteral("Parameter '%1' has incorrect value ('%2')").arg(id, text);
                return refuse(kParameterRefused, {id, text});
            }
            QVariant value = text;
            int fieldValue = 0;
            if (type == QLatin1String("number")) {
                value = parseProfileNumber(text);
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
            if (!board.isEmpty())
                profile.extParamsBoard.insert(id, board);
            profile.extParams.insert(id, value);
            profile.fields.append({id, fieldValue, editable});
        }
    }
    return profile;
}
