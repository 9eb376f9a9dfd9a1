#pragma once
// What the TLS network link needs beyond Qt: the GOST cipher suites, the
// compiled-in link certificate and the private key read from the file that
// a setting names (a GOST key Qt's own key class cannot parse, so OpenSSL
// reads it and Qt holds it as an opaque key).
//
// GOST suites exist only when OpenSSL has loaded the GOST engine, through
// the configuration file that OPENSSL_CONF names (etc/openssl-gost.cnf).
#include <QList>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslKey>
#include <QString>
#include <QStringList>

namespace mux {

// The cipher names the link asks for. They are OpenSSL's alias names; each
// stands for the TLS 1.2 GOST suites it selects.
QStringList gostCipherNames();

// The suites behind gostCipherNames() that this Qt and OpenSSL can use with
// TLS 1.2, without duplicates, in the order the names select them; suites
// without encryption are never among them. Empty when the GOST engine is not
// loaded.
QList<QSslCipher> gostCipherSuites();

// The certificate in the resource ":/cert/1.cer" (DER); null when the
// resource cannot be read. *opened tells whether the resource was there.
QSslCertificate linkCertificate(bool* opened = nullptr);

// The settings group and key that name the private key file of the link.
QString linkKeySettingsGroup();
QString linkKeySettingsKey();
// The file the setting names (empty when unset).
QString linkKeyFilePath();

// Reads a private key (PEM or DER, any algorithm OpenSSL knows, GOST
// included). On failure the key stays null and *error says why; the key's
// content never reaches a message.
QSslKey loadPrivateKey(const QString& path, QString* error = nullptr);

} // namespace mux
