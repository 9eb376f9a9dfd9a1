#pragma once
// The unit's small default command line: for each request line (ended by
// CR or LF) it echoes the request, prints an answer and the prompt "CLI>".
// Answers are scripted per command; a command without a scripted answer is
// answered "Unknown command: <command>", as the unit does.
#include "sim/common/pipe_endpoint.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace sim {

class cDefaultCliResponder : public cPipeEndpoint {
public:
    cDefaultCliResponder();

    void onData(const QByteArray& data) override;
    void onReset() override;

    // Thread-safe scripting and observation (the pipe runs on the unit's
    // thread, tests call from theirs).
    void setAnswer(const QString& command, const QString& answer);
    // When set, requests get no answer at all (a unit that hangs).
    void setMute(bool mute);
    QStringList requests() const;

private:
    void answer(const QString& request);

    mutable QMutex m_mutex;
    QHash<QString, QString> m_answers;
    QStringList m_requests;
    bool m_mute = false;
    QByteArray m_line;
};

} // namespace sim
