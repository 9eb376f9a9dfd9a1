#include "sim/unitsim/default_cli_responder.h"

#include <QMutexLocker>

namespace sim {

cDefaultCliResponder::cDefaultCliResponder()
{
    m_answers.insert(QStringLiteral("HELP"), QStringLiteral("CLI_VERSION: 2. unitsim"));
}

void cDefaultCliResponder::onData(const QByteArray& data)
{
    for (char c : data) {
        if (c == '\r' || c == '\n') {
            if (!m_line.isEmpty())
                answer(QString::fromUtf8(m_line));
            m_line.clear();
        } else {
            m_line.append(c);
        }
    }
}

void cDefaultCliResponder::onReset()
{
    m_line.clear();
}

void cDefaultCliResponder::setAnswer(const QString& command, const QString& answer)
{
    QMutexLocker lock(&m_mutex);
    m_answers.insert(command, answer);
}

void cDefaultCliResponder::setMute(bool mute)
{
    QMutexLocker lock(&m_mutex);
    m_mute = mute;
}

QStringList cDefaultCliResponder::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

void cDefaultCliResponder::answer(const QString& request)
{
    QString text;
    {
        QMutexLocker lock(&m_mutex);
        m_requests.append(request);
        if (m_mute)
            return;
        text = m_answers.value(request, QStringLiteral("Unknown command: %1").arg(request));
    }
    send(request.toUtf8() + "\r\n" + text.toUtf8() + "\r\nCLI>");
}

} // namespace sim
