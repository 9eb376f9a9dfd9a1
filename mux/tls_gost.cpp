#include "mux/tls_gost.h"

#include "runtime/regular_file.h"

#include <QFile>
#include <QSettings>
#include <QSslConfiguration>
#include <QSslSocket>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

// The resource lives in a static library: make sure the linker keeps it.
static void initLinkCertificateResource()
{
    Q_INIT_RESOURCE(mux_cert);
}

namespace mux {
namespace {

// The names OpenSSL gives the suites one alias selects.
QStringList suitesOfAlias(const QString& alias)
{
    QStringList names;
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    if (!ctx)
        return names;
    if (SSL_CTX_set_cipher_list(ctx, alias.toLatin1().constData()) == 1) {
        STACK_OF(SSL_CIPHER)* list = SSL_CTX_get_ciphers(ctx);
        for (int i = 0; i < sk_SSL_CIPHER_num(list); ++i)
            names.append(QString::fromLatin1(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(list, i))));
    }
    ERR_clear_error();
    SSL_CTX_free(ctx);
    return names;
}

bool usableWithTls12(const QSslCipher& cipher)
{
    // OpenSSL reports the suites that TLS 1.0 introduced as "TLSv1"; they
    // run on TLS 1.2 as well. TLS 1.3 suites do not.
    switch (cipher.protocol()) {
    case QSsl::TlsV1_0:
    case QSsl::TlsV1_1:
    case QSsl::TlsV1_2:
        return true;
    default:
        return false;
    }
}

} // namespace

QStringList gostCipherNames()
{
    return {QStringLiteral("aGOST"), QStringLiteral("aGOST01"), QStringLiteral("kGOST"),
        QStringLiteral("GOST94"), QStringLiteral("GOST89MAC")};
}

QList<QSslCipher> gostCipherSuites()
{
    // Qt loads and configures OpenSSL (engine included) on first use.
    if (!QSslSocket::supportsSsl())
        return {};
    // Qt's own list holds only suites that encrypt.
    const QList<QSslCipher> supported = QSslConfiguration::supportedCiphers();
    QList<QSslCipher> out;
    auto add = [&](const QString& name) {
        for (const QSslCipher& cipher : supported) {
            if (cipher.name() == name && usableWithTls12(cipher) && !out.contains(cipher)) {
                out.append(cipher);
                return;
            }
        }
    };
    for (const QString& name : gostCipherNames()) {
        const QSslCipher direct(name, QSsl::TlsV1_2);
        if (!direct.isNull()) {
            add(direct.name());
            continue;
        }
        for (const QString& suite : suitesOfAlias(name))
            add(suite);
    }
    return out;
}

QSslCertificate linkCertificate(bool* opened)
{
    initLinkCertificateResource();
    QFile file(QStringLiteral(":/cert/1.cer"));
    const bool ok = file.open(QIODevice::ReadOnly);
    if (opened)
        *opened = ok;
    if (!ok)
        return QSslCertificate();
    return QSslCertificate(file.readAll(), QSsl::Der);
}

QString linkKeySettingsGroup()
{
    return QStringLiteral("Settings/ZANTOR");
}

QString linkKeySettingsKey()
{
    return QStringLiteral("TlsKeyFile");
}

QString linkKeyFilePath()
{
    QSettings settings;
    settings.beginGroup(linkKeySettingsGroup());
    return settings.value(linkKeySettingsKey()).toString();
}

QSslKey loadPrivateKey(const QString& path, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return QSslKey();
    };
    if (path.isEmpty())
        return fail(QStringLiteral("no key file configured"));
    // The setting may name a pipe or a device; the link must not wait on it.
    QFile file;
    if (!regularfile::openForReading(file, path))
        return fail(QStringLiteral("cannot open key file %1: not a readable regular file").arg(path));
    QByteArray bytes = file.readAll();
    // Qt initialises OpenSSL (and the engine) before we read the key.
    QSslSocket::supportsSsl();
    EVP_PKEY* key = nullptr;
    if (BIO* bio = BIO_new_mem_buf(bytes.constData(), bytes.size())) {
        key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    }
    if (!key) {
        if (BIO* bio = BIO_new_mem_buf(bytes.constData(), bytes.size())) {
            key = d2i_PrivateKey_bio(bio, nullptr);
            BIO_free(bio);
        }
    }
    ERR_clear_error();
    bytes.fill('\0');
    if (!key)
        return fail(QStringLiteral("key file %1 holds no private key OpenSSL can read").arg(path));
    // The opaque key takes the OpenSSL key over and frees it.
    return QSslKey(Qt::HANDLE(key), QSsl::PrivateKey);
}

} // namespace mux
