#pragma once
// A listening TCP server that builds no sockets: each incoming connection is
// handed on as its native descriptor, so that the receiver builds its own
// socket (plain or TLS) in its own thread. And the small base of an object
// that makes and owns such servers for others.
#include <QObject>
#include <QTcpServer>

#include <atomic>
#include <vector>

class cTcpServer : public QTcpServer {
    Q_OBJECT

public:
    explicit cTcpServer(QObject* parent = nullptr);
    // Starts listening on `port` at once.
    cTcpServer(quint16 port, QObject* parent);
    ~cTcpServer() override;

    // Listens on any IPv4 address; true when listening.
    bool startServerListening(quint16 port);
    bool isServerListening() const { return m_listening.load(); }

signals:
    void connectionDetected(qintptr socketDescriptor);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    // What both constructors do first: the trace line and the thread move.
    void setUp(QObject* parent);

    std::atomic_bool m_listening {false};
};

class iServerManager {
public:
    explicit iServerManager(QObject* owner);
    virtual ~iServerManager();
    iServerManager(const iServerManager&) = delete;
    iServerManager& operator=(const iServerManager&) = delete;

    virtual cTcpServer* createTcpServer(ushort port, QObject* requester, const char* method) = 0;
    virtual void tcpServerCreated(cTcpServer* srv) = 0;
    virtual void deleteTcpServer(cTcpServer* srv) = 0;

    QObject* owner() const { return m_owner; }

protected:
    // A server for `port`, child of the owner and living in its thread,
    // whose connectionDetected reaches requester's `method` (a SIGNAL/SLOT
    // signature string) queued. Never null.
    cTcpServer* createTcpServerPrivate(quint16 port, QObject* requester, const char* method);
    void deleteTcpServerPrivate(cTcpServer* srv);
    const std::vector<cTcpServer*>& servers() const { return m_servers; }

private:
    QObject* m_owner;
    std::vector<cTcpServer*> m_servers;
};
