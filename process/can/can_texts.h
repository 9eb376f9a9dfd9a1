#pragma once
// Texts of the CAN road that the run and the operator interface share: the
// byte text of CAN and UDS log lines, the names of UDS negative answers and
// the names and defaults of the CAN address settings.
#include <QByteArray>
#include <QString>

// Every byte as two upper-case hexadecimal digits, pairs separated by one blank.
QString hexString(const QByteArray& bytes);

// The name of a UDS negative-response code; "?" for a code without name.
QString udsResultName(unsigned char code);

// The CAN address settings of the group "Settings/ADDRESSES": key names and
// their default texts.
namespace canaddress {
extern const QString kObd11LocalAddrKey;
extern const QString kObd11RemoteAddrKey;
extern const QString kObd29LocalAddrKey;
extern const QString kObd29RemoteAddrKey;
extern const QString kJ1939LocalAddrKey;
extern const QString kJ1939RemoteAddrKey;
extern const QString kObd11LocalAddrDefault;
extern const QString kObd11RemoteAddrDefault;
extern const QString kObd29LocalAddrDefault;
extern const QString kObd29RemoteAddrDefault;
extern const QString kJ1939LocalAddrDefault;
extern const QString kJ1939RemoteAddrDefault;
} // namespace canaddress
