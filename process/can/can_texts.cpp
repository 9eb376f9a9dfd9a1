#include "process/can/can_texts.h"

#include <QHash>

QString hexString(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QString udsResultName(unsigned char code)
{
    static const QHash<unsigned char, QString> names {
        {0x00, QStringLiteral("UDS_RES__OK")},
        {0x11, QStringLiteral("UDS_RES__SERVICE_NOT_SUPPORTED")},
        {0x12, QStringLiteral("UDS_RES__SUBFUNCTION_NOT_SUPPORTED")},
        {0x13, QStringLiteral("UDS_RES__LENGTH_OR_FORMAT")},
        {0x22, QStringLiteral("UDS_RES__CONDITIONS")},
        {0x24, QStringLiteral("UDS_RES__REQUEST_SEQUENCE")},
        {0x31, QStringLiteral("UDS_RES__REQUEST_OUT_OF_RANGE")},
        {0x33, QStringLiteral("UDS_RES__ACCESS_DENIED")},
        {0x35, QStringLiteral("UDS_RES__INVALID_KEY")},
        {0x36, QStringLiteral("UDS_RES__ATTEMPTS_EXCEEDED")},
        {0x37, QStringLiteral("UDS_RES__DELAY_NOT_EXPIRED")},
        {0x72, QStringLiteral("UDS_RES__GENERAL_PROGRAMMING")},
        {0x78, QStringLiteral("UDS_RES__RESPONSE_PENDING")},
        {0x7F, QStringLiteral("UDS_RES__SERVICE_NOT_SUPPORTED_IN_ACTIVE_SESSION")},
    };
    return names.value(code, QStringLiteral("?"));
}

namespace canaddress {
const QString kObd11LocalAddrKey = QStringLiteral("obd11LocalAddr");
const QString kObd11RemoteAddrKey = QStringLiteral("obd11RemoteAddr");
const QString kObd29LocalAddrKey = QStringLiteral("obd29LocalAddr");
const QString kObd29RemoteAddrKey = QStringLiteral("obd29RemoteAddr");
const QString kJ1939LocalAddrKey = QStringLiteral("j1939LocalAddr");
const QString kJ1939RemoteAddrKey = QStringLiteral("j1939RemoteAddr");
const QString kObd11LocalAddrDefault = QStringLiteral("0x768");
const QString kObd11RemoteAddrDefault = QStringLiteral("0x778");
const QString kObd29LocalAddrDefault = QStringLiteral("0xF1");
const QString kObd29RemoteAddrDefault = QStringLiteral("0x4A");
const QString kJ1939LocalAddrDefault = QStringLiteral("0xF1");
const QString kJ1939RemoteAddrDefault = QStringLiteral("0x4A");
} // namespace canaddress
