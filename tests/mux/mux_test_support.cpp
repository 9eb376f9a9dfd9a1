#include "tests/mux/mux_test_support.h"

#include "mux/tls_gost.h"
#include "tests/support/test_paths.h"

#include <QSettings>
#include <QTcpServer>

namespace muxtest {
namespace {

// Before main: OpenSSL reads its configuration once, on first use. A run
// that is to go without the GOST engine keeps the configuration it got.
const bool g_confSet = [] {
    if (!qEnvironmentVariableIsSet(kWithoutGostVariable))
        qputenv("OPENSSL_CONF", QStringLiteral(ZANTOR_SOURCE_DIR "/etc/openssl-gost.cnf").toLocal8Bit());
    return true;
}();

} // namespace

bool testCertificateCompiledIn()
{
    return ZANTOR_LINK_CERTIFICATE_IS_TEST != 0;
}

QString gostConfigPath()
{
    return zantor::test::sourceDir() + QStringLiteral("/etc/openssl-gost.cnf");
}

QString testKeyPath()
{
    return zantor::test::buildDir() + QStringLiteral("/etc/test-tls/link-key.pem");
}

QString testCertPemPath()
{
    return zantor::test::buildDir() + QStringLiteral("/etc/test-tls/link-cert.pem");
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}

void configureTestKey()
{
    QSettings settings;
    settings.beginGroup(mux::linkKeySettingsGroup());
    settings.setValue(mux::linkKeySettingsKey(), testKeyPath());
    settings.sync();
}

QVector<sSent> describe(const QVector<QByteArray>& packets)
{
    QVector<sSent> out;
    for (const QByteArray& p : packets)
        out.append({leBytesToUint32(p, 8), leBytesToUint32(p, 16)});
    return out;
}

} // namespace muxtest
