/*
 * Plays a modem's AT command port and carries two of the commands over into a state folder on
 * disk. Incoming bytes gather in a buffer; each complete line is logged, applied to the folder if
 * the chosen answer is a success, and then answered. One mutex guards the buffer, the log and the
 * settings, so a test can change the answer or read the log from another thread.
 */
#include "sim/lte/at_port.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QTimer>

namespace sim {

cLteAtPort::cLteAtPort(const QString& stateDir) : m_stateDir(stateDir) {}

void cLteAtPort::setAnswer(eAnswer answer)
{
    QMutexLocker lock(&m_mutex);
    m_answer = answer;
}

void cLteAtPort::setResetDelayMs(int ms)
{
    QMutexLocker lock(&m_mutex);
    m_resetDelayMs = ms;
}

QStringList cLteAtPort::commands() const
{
    QMutexLocker lock(&m_mutex);
    return m_commands;
}

void cLteAtPort::onData(const QByteArray& data)
{
    QMutexLocker lock(&m_mutex);
    m_pending += data;
    int end;
    // A write may carry several commands or part of one: after "AT\r\nAT+C", "AT" is answered and
    // "AT+C" waits for the rest.
    while ((end = m_pending.indexOf("\r\n")) >= 0) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 2);
        const QString command = QString::fromLatin1(line).trimmed();
        m_commands << command;
        if (m_answer == eAnswer::Ok || m_answer == eAnswer::PausedOk || m_answer == eAnswer::EchoThenOk
            || m_answer == eAnswer::LineThenOk) {
            if (command == QLatin1String("AT+CUSBADB=1"))
                QFile::remove(QDir(m_stateDir).filePath(QStringLiteral("adb_off")));
            if (command == QLatin1String("AT+CRESET")) {
                // The module is away while it restarts, then lists again.
                const QString absent = QDir(m_stateDir).filePath(QStringLiteral("absent"));
                QFile f(absent);
                if (f.open(QIODevice::WriteOnly))
                    f.write("1000000");
                f.close();
                QTimer::singleShot(m_resetDelayMs, [absent] { QFile::remove(absent); });
            }
        }
        switch (m_answer) {
        case eAnswer::Ok: send("\r\nOK\r\n"); break;
        case eAnswer::Error: send("\r\nERROR\r\n"); break;
        case eAnswer::EchoThenError: send(line + "\r\r\nERROR\r\n"); break;
        case eAnswer::EchoThenOk: send(line + "\r\r\nOK\r\n"); break;
        case eAnswer::LineThenOk: send("\r\n+CUSBADB: 1\r\n\r\nOK\r\n"); break;
        case eAnswer::PausedOk:
            send("\r\nO");
            QTimer::singleShot(30, [this] { send("K\r\n"); });
            break;
        case eAnswer::Silent: break;
        }
    }
}

} // namespace sim
