/*
 * Turns an XML parameter template into one sTemplate record with identity, firmware, file entries
 * and a linked list of generated Lua files. The file overload reads the bytes and hands them to
 * the XML overload, which walks the root attributes, firmware, release, files and then the sets.
 * For each set a cRows object gathers rows as text, and appendNode hangs the finished values file
 * and a shared file on the list. The list is plain C memory, so error exits after the first append
 * go through failed(), and a finished list is released with freeParamFiles or duplicated with
 * copyParamFiles.
 */
#include "devicelib/param_templates.h"

#include "devicelib/bounded_xml.h"
#include "devicelib/lua_literals.h"
#include "devicelib/number_rules.h"
#include "runtime/log_prefix.h"
#include "runtime/regular_file.h"

#include <QDomDocument>

#include <cstdlib>
#include <cstring>

namespace devicelib::utils {

namespace {

const QString kSharedText = QStringLiteral("shared_items =\n{\n}\n");

// Appends a node holding the name and the text, both in the local 8-bit
// form; the data length is the byte length of that form.
void appendNode(param_file_t** head, const QString& name, const QString& text)
{
    // Zeroed memory gives the node a null next, which ends the list, and the extra name byte below
    // its terminating zero. The data gets no terminator, so readers must go by data_len.
    auto* node = static_cast<param_file_t*>(std::calloc(1, sizeof(param_file_t)));
    const QByteArray name8 = name.toLocal8Bit();
    const QByteArray data8 = text.toLocal8Bit();
    node->name = static_cast<char*>(std::calloc(size_t(name8.size()) + 1, 1));
    std::memcpy(node->name, name8.constData(), size_t(name8.size()));
    node->data = static_cast<char*>(std::malloc(size_t(qMax(1, data8.size()))));
    std::memcpy(node->data, data8.constData(), size_t(data8.size()));
    node->data_len = data8.size();
    // Linked both ways: a plug-in may walk the list from its end.
    param_file_t* last = *head;
    while (last && last->next)
        last = last->next;
    node->prev = last;
    if (last)
        last->next = node;
    else
        *head = node;
}

// Common error exit: the nodes built so far are freed and a fresh record is returned, with ok
// false and no list, so nothing half-filled reaches the caller.
sTemplate failed(param_file_t** list)
{
    freeParamFiles(list);
    return sTemplate();
}

// The rows of one values file, in the template version's forms.
class cRows {
public:
    // Version 1 writes rows as pairs, { 'id', value }, and version 2 as keyed entries, [ "id" ] =
    // value. The template id and name use the keyed form in both versions.
    explicit cRows(int version)
        : m_v1(version == 1)
    {
    }

    void templateId(int id) { m_text += QStringLiteral("  [ \"device.params_template.id\" ] = %1,\n").arg(id); }
    void templateName(const QString& name)
    {
        m_text += QStringLiteral("  [ \"device.params_template.name\" ] = %1,\n").arg(luaLongString(name));
    }
    void factoryNumber(const QString& number)
    {
        m_text += m_v1 ? QStringLiteral("  { 'factory_number', %1 },\n").arg(luaQuotedString(number))
                       : QStringLiteral("  [ \"device.factory_number\" ] = %1,\n").arg(luaLongString(number));
    }
    // A user number is written bare: anything but a number literal is refused.
    bool userNumber(const QString& number)
    {
        if (!isLuaNumber(number)) {
            qCritical() << RT_LOG_PREFIX << "User number is not a number:" << number;
            return false;
        }
        m_text += m_v1 ? QStringLiteral("  { 'number_device', %1 },\n").arg(number)
                       : QStringLiteral("  [ \"device.user_number\" ] = %1,\n").arg(number);
        return true;
    }
    // Adds one row, or logs and adds nothing when the id or a number fails its check. In version
    // 2, id "a.b" of type "number" with value " 5 " is trimmed and becomes [ "a.b" ] = 5; with
    // another type the same value goes untrimmed through luaLongString.
    bool param(const QString& id, const QString& type, const QString& value)
    {
        // The id is placed between quotes without escaping, so it must pass this check before it
        // is used in a row.
        if (!isSafeLuaKey(id)) {
            qCritical() << RT_LOG_PREFIX << "Parameter id not allowed:" << id;
            return false;
        }
        QString literal;
        if (type == QLatin1String("number")) {
            literal = value.trimmed();
            if (!isLuaNumber(literal)) {
                qCritical() << RT_LOG_PREFIX << "Parameter" << id << "of type number is not a number:" << value;
                return false;
            }
        } else {
            literal = luaLongString(value);
        }
        // Both texts are filled in by one arg call, so a "%2" inside the id or the literal is not
        // taken for a placeholder.
        m_text += m_v1 ? QStringLiteral("  { '%1', %2 },\n").arg(id, literal)
                       : QStringLiteral("  [ \"%1\" ] = %2,\n").arg(id, literal);
        return true;
    }
    QString valuesText() const { return QStringLiteral("values =\n{\n%1}\n").arg(m_text); }

private:
    bool m_v1;
    QString m_text;
};

// A missing attribute reads as an empty string, and like "2a" or "0x2" it sets ok to false, so
// callers treat absent and malformed alike.
int decimalAttribute(const QDomElement& element, const QString& name, bool* ok)
{
    return element.attribute(name).toInt(ok, 10);
}

} // namespace

sTemplate parseParamTemplate(const QByteArray& xml, const QString& board, const QString& factoryNumber,
                             bool autoUserNumber, const QString& userNumber)
{
    if (board.isEmpty())
        qWarning() << RT_LOG_PREFIX << "board is empty";
    else
        qDebug() << RT_LOG_PREFIX << "board =" << board;
    // Default names for the generated files. They are declared outside the loop over the sets, so
    // names taken from one set's save element stay in force for later sets that bring none.
    QString valuesName = QStringLiteral("param/values.lua");
    QString sharedName = QStringLiteral("param/shared.lua");

    sTemplate result;
    bool firmwareFound = false;
    bool filesFound = false;
    QDomDocument doc;
    QString why;
    // A refused document does not return here: the block below is skipped, filesFound stays false
    // and the function leaves through failed() at the end.
    const bool parsed = parseBoundedXml(xml, doc, &why) == eXmlRead::Ok;
    if (!parsed)
        qCritical() << RT_LOG_PREFIX << "Template refused:" << why;
    const QDomElement root = doc.documentElement();
    if (parsed && !root.isNull() && root.tagName() == QLatin1String("params")) {
        result.name = root.attribute(QStringLiteral("name"));
        bool ok = false;
        // The version must be settled before the sets are read, as cRows picks its row form from
        // it. An absent or malformed one becomes 1, while a readable 3 is refused.
        result.version = decimalAttribute(root, QStringLiteral("version"), &ok);
        if (!ok) {
            qWarning() << RT_LOG_PREFIX << "Template version not set or set with error, assume version = 1";
            result.version = 1;
        } else if (result.version != 1 && result.version != 2) {
            qCritical() << RT_LOG_PREFIX << "Incorrect template version:" << result.version;
            // Nothing has been put on the list yet, so an empty record can be returned without
            // freeing.
            return sTemplate();
        }
        result.modificationId = decimalAttribute(root, QStringLiteral("modification_id"), &ok);
        if (!ok) {
            qWarning() << RT_LOG_PREFIX << "Modification not set or set with error, assume modif = 0";
            result.modificationId = 0;
        }
        result.vinPrefix = root.attribute(QStringLiteral("vin_prefix"));
        qDebug().noquote() << RT_LOG_PREFIX
                           << QStringLiteral("Template '%1', version: %2, vin_prefix: %3, modification_id: %4")
                                  .arg(result.name)
                                  .arg(result.version)
                                  .arg(result.vinPrefix)
                                  .arg(result.modificationId);

        for (QDomElement fw = root.firstChildElement(QStringLiteral("firmware")); !fw.isNull();
             fw = fw.nextSiblingElement(QStringLiteral("firmware"))) {
            result.firmware = fw.text();
            firmwareFound = true;
            qDebug() << RT_LOG_PREFIX << "Firmware:" << result.firmware;
        }

        const QDomElement release = root.firstChildElement(QStringLiteral("release"));
        if (!release.isNull() && release.hasAttribute(QStringLiteral("id"))) {
            // Only the first release element counts, and an unreadable id keeps the default 4 set
            // in sTemplate.
            const int id = decimalAttribute(release, QStringLiteral("id"), &ok);
            if (ok)
                result.releaseId = id;
        }

        for (QDomElement files = root.firstChildElement(QStringLiteral("files")); !files.isNull();
             files = files.nextSiblingElement(QStringLiteral("files"))) {
            filesFound = true;
            for (QDomElement file = files.firstChildElement(QStringLiteral("file")); !file.isNull();
                 file = file.nextSiblingElement(QStringLiteral("file"))) {
                const sPathItem item {file.attribute(QStringLiteral("source")), file.attribute(QStringLiteral("dest")),
                    file.attribute(QStringLiteral("param")), file.attribute(QStringLiteral("board"))};
                // An entry without a board fits each unit. Entries for another board are dropped
                // before the check for source and dest, so their gaps are not reported.
                if (!item.board.isEmpty() && item.board != board) {
                    qDebug() << RT_LOG_PREFIX << "Skip file:" << item.source;
                    continue;
                }
                if (item.source.isEmpty() || item.dest.isEmpty()) {
                    qCritical() << RT_LOG_PREFIX << "Incorrect 'file' entry at line" << file.lineNumber();
                    continue;
                }
                if (item.board.isEmpty())
                    qDebug() << RT_LOG_PREFIX << "Adding entry, file:" << item.source;
                else
                    qDebug() << RT_LOG_PREFIX << "Adding entry for board:" << item.board << ", file:" << item.source;
                result.files.append(item);
            }
        }

        for (QDomElement set = root.firstChildElement(QStringLiteral("set")); !set.isNull();
             set = set.nextSiblingElement(QStringLiteral("set"))) {
            cRows rows(result.version);
            if (set.attribute(QStringLiteral("id")) == QLatin1String("param")) {
                rows.templateId(result.modificationId);
                rows.templateName(result.name);
                // A factory number from the caller is written here and blocks the template's own
                // further down. An automatic user number is derived only from the caller's number,
                // not from the template's.
                if (!factoryNumber.isEmpty()) {
                    rows.factoryNumber(factoryNumber);
                    result.factoryNumber = factoryNumber;
                    if (autoUserNumber) {
                        result.userNumber = makeNewUserNumber(factoryNumber);
                        if (!rows.userNumber(result.userNumber))
                            return failed(&result.paramFiles);
                    }
                } else if (autoUserNumber) {
                    // Parsing goes on, but no user number row is written: the user number branch
                    // in the param loop also needs autoUserNumber to be false.
                    qCritical() << RT_LOG_PREFIX << "autoUserNumber is set to true but factoryNumber is empty";
                }
                if (!autoUserNumber && !userNumber.isEmpty() && !rows.userNumber(userNumber))
                    return failed(&result.paramFiles);
            }
            for (QDomElement param = set.firstChildElement(QStringLiteral("param")); !param.isNull();
                 param = param.nextSiblingElement(QStringLiteral("param"))) {
                if (!param.hasAttribute(QStringLiteral("id")) || !param.hasAttribute(QStringLiteral("type")))
                    continue;
                const QString id = param.attribute(QStringLiteral("id"));
                const QString type = param.attribute(QStringLiteral("type"));
                const QString value = param.text();
                // Either notation of the id is accepted in both template versions. These ids never
                // reach rows.param, because userNumber writes the row in the version's own form,
                // whatever the type attribute says.
                if (id == QLatin1String("number_device") || id == QLatin1String("device.user_number")) {
                    if (result.userNumber.isEmpty() && !autoUserNumber) {
                        if (!rows.userNumber(value))
                            return failed(&result.paramFiles);
                        result.userNumber = value;
                    }
                    continue;
                }
                if (id == QLatin1String("factory_number") || id == QLatin1String("device.factory_number")) {
                    if (factoryNumber.isEmpty()) {
                        rows.factoryNumber(value);
                        result.factoryNumber = value;
                    }
                    continue;
                }
                const QString paramBoard = param.attribute(QStringLiteral("board"));
                if (!paramBoard.isEmpty() && paramBoard != board) {
                    qDebug() << RT_LOG_PREFIX << "Skip param ID:" << id;
                    continue;
                }
                if (!rows.param(id, type, value))
                    return failed(&result.paramFiles);
                // Only a non-empty protocol type under either id asks for a tid, and a later empty
                // one does not take the request back.
                if ((id == QLatin1String("ndtp_1.protocol_type") || id == QLatin1String("ndtp_2.protocol_type"))
                    && !value.isEmpty()) {
                    if (!result.needMakeTID)
                        qDebug() << RT_LOG_PREFIX << "needMakeTID is set to true";
                    result.needMakeTID = true;
                }
                if (id == QLatin1String("vehicle_bus_1.protocol_type")) {
                    // Unlike needMakeTID this follows the last matching parameter, so a later
                    // empty value turns it off again.
                    result.canEnabled = !value.isEmpty();
                    qDebug() << RT_LOG_PREFIX << (result.canEnabled ? "CAN is enabled" : "CAN is disabled");
                }
            }
            const QDomElement save = set.firstChildElement(QStringLiteral("save"));
            if (!save.isNull()) {
                const QDomElement values = save.firstChildElement(QStringLiteral("values"));
                const QDomElement shared = save.firstChildElement(QStringLiteral("shared"));
                // Both elements must be there for the names to change, so a default name is not
                // paired with one from the template.
                if (!values.isNull() && !shared.isNull()) {
                    valuesName = values.attribute(QStringLiteral("name"));
                    sharedName = shared.attribute(QStringLiteral("name"));
                }
            }
            appendNode(&result.paramFiles, valuesName, rows.valuesText());
            appendNode(&result.paramFiles, sharedName, kSharedText);
        }
        // This waits until all sets are read, because the factory number and the protocol type may
        // stand in different sets.
        if (result.needMakeTID && !result.factoryNumber.isEmpty())
            result.tid = makeNewUserNumber(result.factoryNumber);
    }
    // Missing firmware is tolerated with a warning, whereas a missing files element is fatal.
    // Input with another root tag also arrives here and fails for lack of files.
    if (!firmwareFound)
        qWarning() << RT_LOG_PREFIX << "No firmware defined in template file";
    if (!filesFound) {
        qCritical() << RT_LOG_PREFIX << "No files defined in template file";
        return failed(&result.paramFiles);
    }
    result.ok = true;
    return result;
}

sTemplate parseParamTemplate(const QString& fileName, const QString& board, const QString& factoryNumber,
                             bool autoUserNumber, const QString& userNumber)
{
    if (fileName.isEmpty()) {
        qCritical() << RT_LOG_PREFIX << "Template filename is empty";
        return sTemplate();
    }
    QByteArray xml;
    switch (regularfile::readAll(fileName, kMaxXmlBytes, &xml)) {
    case regularfile::eRead::Ok:
        return parseParamTemplate(xml, board, factoryNumber, autoUserNumber, userNumber);
    case regularfile::eRead::Missing:
        qCritical() << RT_LOG_PREFIX << "Template file not exists:" << fileName;
        return sTemplate();
    case regularfile::eRead::TooLarge:
        qCritical() << RT_LOG_PREFIX << "Template file larger than" << kMaxXmlBytes << "bytes:" << fileName;
        return sTemplate();
    default:
        qCritical() << RT_LOG_PREFIX << "Failed to open template file:" << fileName;
        return sTemplate();
    }
}

// The nulled head makes a second call on the same list do nothing, and nodes without a name or
// data are fine because free accepts null.
void freeParamFiles(param_file_t** head)
{
    if (!head)
        return;
    param_file_t* node = *head;
    while (node) {
        param_file_t* next = node->next;
        std::free(node->data);
        std::free(node->name);
        std::free(node);
        node = next;
    }
    *head = nullptr;
}

// An sTemplate copied by assignment shares its paramFiles pointer with the original, so two
// records that are each to be freed need this copy. A null source gives a null target.
void copyParamFiles(const param_file_t* source, param_file_t** target)
{
    if (!target)
        return;
    param_file_t* head = nullptr;
    param_file_t* last = nullptr;
    for (const param_file_t* node = source; node; node = node->next) {
        auto* copy = static_cast<param_file_t*>(std::calloc(1, sizeof(param_file_t)));
        if (node->name) {
            const size_t len = std::strlen(node->name);
            copy->name = static_cast<char*>(std::malloc(len + 1));
            std::memcpy(copy->name, node->name, len + 1);
        }
        // Data is copied by length, not as a string, as it need not end in a zero. A node with no
        // bytes keeps a null data pointer in the copy.
        if (node->data && node->data_len > 0) {
            copy->data = static_cast<char*>(std::malloc(size_t(node->data_len)));
            std::memcpy(copy->data, node->data, size_t(node->data_len));
        }
        copy->data_len = node->data_len;
        copy->prev = last;
        if (last)
            last->next = copy;
        else
            head = copy;
        last = copy;
    }
    *target = head;
}

} // namespace devicelib::utils
