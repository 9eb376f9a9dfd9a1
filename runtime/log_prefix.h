#pragma once
// The call prefix every log message starts with: "[<function signature> :
// <line>]", streamed as a plain C string so the debug stream adds no quotes.
//
//   qDebug() << RT_LOG_PREFIX << "opened" << name;
//
// The temporary byte array lives until the end of the full statement.
#include <QByteArray>
#include <QString>

namespace logger {

inline QByteArray callPrefix(const char* function, int line)
{
    return QString::fromLatin1("[%1 : %2]").arg(QString::fromLatin1(function), QString::number(line)).toLocal8Bit();
}

} // namespace logger

#define RT_LOG_PREFIX (::logger::callPrefix(Q_FUNC_INFO, __LINE__).constData())
