/*
 * Runs the plug-in against a simulated unit reached over two pseudo-terminals. SetUp resets the
 * host, serves the CLI on one master end and opens both slave ends as device ports, with h_cli,
 * h_raw and h_log sharing one handle. A test then picks who serves the second terminal and calls
 * bindPlugin.
 */
#include "tests/plugins/gnssflash/unit_fixture.h"

#include <QDir>
#include <QFile>
#include <cstring>

void GnssUnitFixture::SetUp()
{
    ASSERT_TRUE(m_appDir.isValid());
    ASSERT_TRUE(m_cliPty.isValid());
    ASSERT_TRUE(m_ftpPty.isValid());
    ASSERT_TRUE(QDir(m_appDir.path()).mkpath(QStringLiteral("plugins")));
    gnsshost::reset(1, initCtx(), m_appDir.path().toStdString(), ctx());
    m_cliServer = std::make_unique<sim::cFdServer>(m_cliPty.masterFd(), m_cli, &m_cli);
    std::memset(&m_dev, 0, sizeof m_dev);
    m_dev.h_cli = gnsshost::openPort(m_cliPty.slavePath(), m_cliPort);
    m_dev.h_raw = m_dev.h_cli;
    m_dev.h_log = m_dev.h_cli;
    m_dev.h_ftp = gnsshost::openPort(m_ftpPty.slavePath(), m_ftpPort);
    ASSERT_GE(m_cliPort.fd, 0);
    ASSERT_GE(m_ftpPort.fd, 0);
    setDeviceId("TESEO");
}

void GnssUnitFixture::TearDown()
{
    if (m_bound)
        plugin()->deinit();
    gnsshost::closePort(m_cliPort);
    gnsshost::closePort(m_ftpPort);
    if (m_nvFtp)
        m_nvFtp->stop();
    // The server goes before releaseThreadObjects, so the ZMODEM objects are not released while it
    // still serves them.
    m_ftpServer.reset();
    m_cliServer.reset();
    if (m_zmodem)
        m_zmodem->releaseThreadObjects();
}

void GnssUnitFixture::bindPlugin(const char* ftpEnv)
{
    if (m_bound)
        plugin()->deinit();
    const QString path = m_appDir.path() + QStringLiteral("/plugins/ftp_env.txt");
    // Removed first, so that a null ftpEnv leaves no file even after an earlier binding wrote one.
    QFile::remove(path);
    if (ftpEnv) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ftpEnv);
    }
    ASSERT_EQ(plugin()->init(gnsshost::core(), initCtx()), RT_TRUE);
    m_bound = true;
}

void GnssUnitFixture::serveZmodem()
{
    m_zmodem = std::make_unique<sim::cUnitZmodem>();
    sim::connectUnitZmodem(m_cli, *m_zmodem);
    m_ftpServer = std::make_unique<sim::cFdServer>(m_ftpPty.masterFd(), *m_zmodem);
}

void GnssUnitFixture::serveNvFtp()
{
    m_nvFtp = std::make_unique<sim::cUnitNvFtp>();
    m_ftpServer = std::make_unique<sim::cFdServer>(m_ftpPty.masterFd(), *m_nvFtp);
}

void GnssUnitFixture::setDeviceId(const char* id)
{
    std::memset(m_dev.device_id, 0, sizeof m_dev.device_id);
    // Copying at most size - 1 bytes into the zeroed array keeps a final zero; a longer id is cut.
    std::strncpy(m_dev.device_id, id, sizeof m_dev.device_id - 1);
}
