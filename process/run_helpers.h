#pragma once
// Small pieces the run shares with the operator interface: the "/loop_start"
// switch, the byte text of CAN and UDS log lines, the documents-folder path
// of the default report, the names of UDS negative answers and the names and
// defaults of the CAN address settings.
#include <QByteArray>
#include <QString>
#include <QStringList>

// True when "/loop_start" is one whole argument (case-sensitive) of `arguments`.
bool isLoopStart(const QStringList& arguments);
// The same over the program's own argument list.
bool isLoopStart();

// Every byte as two upper-case hexadecimal digits, pairs separated by one blank.
QString hexString(const QByteArray& bytes);

// The absolute path of `fileName` in the user's documents folder; empty for an
// empty name.
QString documentsFilePath(const QString& fileName);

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
