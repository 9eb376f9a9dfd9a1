/*
 * Picks one numbered parameter set out of the template and copies its names and values in document
 * order. The returned text speaks only of a broken template; a missing set leaves the text empty
 * and shows in the set's found flag.
 */
#include "devicelib/cmd_param_sets.h"

#include "devicelib/bounded_xml.h"
#include "runtime/log_prefix.h"

#include <QDebug>

namespace devicelib::utils {

QString readCmdParamSet(const QByteArray& xml, int id, sCmdParamSet* set)
{
    *set = sCmdParamSet();
    QDomDocument document;
    QString why;
    if (parseBoundedXml(xml, document, &why) != eXmlRead::Ok) {
        qCritical() << RT_LOG_PREFIX << "cmd_param template refused:" << why;
        return QStringLiteral("Template is incorrect");
    }
    const QDomElement root = document.firstChildElement(QStringLiteral("cmd_params"));
    if (root.isNull())
        return QStringLiteral("Template is incorrect (cmd_params)");
    for (QDomElement element = root.firstChildElement(QStringLiteral("cmd_param")); !element.isNull();
         element = element.nextSiblingElement(QStringLiteral("cmd_param"))) {
        bool ok = false;
        const int setId = element.attribute(QStringLiteral("id")).toInt(&ok, 10);
        // A missing or non-decimal id ends the read, but only in front of the wanted set, since
        // the loop stops at the first match.
        if (!ok)
            return QStringLiteral("Template is incorrect (cmd_param id)");
        if (setId != id)
            continue;
        // Set before the parameters are read, so a set without any still counts as found.
        set->found = true;
        for (QDomElement param = element.firstChildElement(QStringLiteral("param")); !param.isNull();
             param = param.nextSiblingElement(QStringLiteral("param")))
            set->params.append({param.attribute(QStringLiteral("id")), param.text()});
        break;
    }
    return QString();
}

} // namespace devicelib::utils
