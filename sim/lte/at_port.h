#pragma once
// The LTE module's AT command port as the simulated unit offers it: every
// command line ending in "\r\n" gets "\r\nOK\r\n" in one write, or on demand
// ERROR, the echo then ERROR or OK, an information line then OK, OK with a
// pause inside it, or silence.
// "AT+CUSBADB=1" switches the module's debug bridge on in the state folder
// and "AT+CRESET" makes the module present there after a delay.
#include "sim/common/pipe_endpoint.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace sim {

class cLteAtPort : public cPipeEndpoint {
public:
    enum class eAnswer { Ok, Error, EchoThenError, EchoThenOk, LineThenOk, PausedOk, Silent };

    explicit cLteAtPort(const QString& stateDir);
    void onData(const QByteArray& data) override;

    void setAnswer(eAnswer answer);
    void setResetDelayMs(int ms);
    QStringList commands() const;

private:
    mutable QMutex m_mutex;
    QString m_stateDir;
    QByteArray m_pending;
    QStringList m_commands;
    eAnswer m_answer = eAnswer::Ok;
    int m_resetDelayMs = 50;
};

} // namespace sim
