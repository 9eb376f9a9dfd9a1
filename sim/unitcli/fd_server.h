#pragma once
// Carries one pipe endpoint over a file descriptor (the master side of a
// pseudo-terminal): a thread of its own reads the descriptor and feeds the
// endpoint, and the endpoint's answers are written back to it. When the
// tool closes its side, the server waits for it to open the line again and
// then serves the new session. The descriptor stays the caller's.
#include "sim/common/pipe_endpoint.h"

#include <QThread>

class QObject;
class QSocketNotifier;
class QTimer;

namespace sim {

class cUnitCli;

class cFdServer {
public:
    // `cli` (optional) is the same endpoint when it is a cUnitCli, so its
    // timers are released on the server's thread when the server stops.
    cFdServer(int fd, cPipeEndpoint& endpoint, cUnitCli* cli = nullptr);
    ~cFdServer();
    cFdServer(const cFdServer&) = delete;
    cFdServer& operator=(const cFdServer&) = delete;

private:
    void readAvailable();
    void lookForReopen();
    void writeAll(const QByteArray& data);

    int m_fd;
    cPipeEndpoint& m_endpoint;
    cUnitCli* m_cli;
    QThread m_thread;
    QObject* m_worker = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_reopenWatch = nullptr;
    static constexpr int kReopenLookMs = 20;
};

} // namespace sim
