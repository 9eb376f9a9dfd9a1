/*
 * Listens on TCP ports and passes each accepted connection on as a bare socket descriptor through
 * a signal, creating no socket object itself. The manager creates a server that listens from its
 * constructor on, ties its signal to the requester's slot, and keeps the pointer until the server
 * is deleted singly or with the manager.
 */
#include "mux/tcp_server.h"

#include "runtime/log_prefix.h"

#include <QDebug>
#include <QHostAddress>

#include <algorithm>

cTcpServer::cTcpServer(QObject* parent)
    : QTcpServer(parent)
{
    setUp(parent);
    qDebug() << "Server created";
}

cTcpServer::cTcpServer(quint16 port, QObject* parent)
    : QTcpServer(parent)
{
    // Only the listening result is reported here, not a bare "Server created".
    setUp(parent);
    if (startServerListening(port))
        qDebug() << "Server created, port:" << port;
    else
        qCritical() << "Server NOT created, listen failed, port:" << port;
}

void cTcpServer::setUp(QObject* parent)
{
    qDebug() << RT_LOG_PREFIX;
    if (parent)
        moveToThread(parent->thread());
}

cTcpServer::~cTcpServer()
{
    qDebug() << RT_LOG_PREFIX;
}

bool cTcpServer::startServerListening(quint16 port)
{
    qDebug() << "Try to listen port:" << port;
    // A repeated call succeeds without looking at the port: after listening on 7000, a call with
    // 7001 returns true and stays on 7000.
    if (m_listening.load()) {
        qWarning() << "Server already listening";
        return true;
    }
    const bool result = listen(QHostAddress::AnyIPv4, port);
    qDebug() << "  listen:" << result;
    m_listening = result && isListening();
    qDebug() << "  isListening:" << m_listening.load();
    if (!result)
        qCritical() << "Listening failed";
    return m_listening.load();
}

// Replaces Qt's default handling, so nextPendingConnection() has nothing to return; whoever
// receives the signal must adopt or close the descriptor.
void cTcpServer::incomingConnection(qintptr socketDescriptor)
{
    qDebug() << "socketDescriptor:" << socketDescriptor;
    emit connectionDetected(socketDescriptor);
}

iServerManager::iServerManager(QObject* owner)
    : m_owner(owner)
{
    qDebug() << RT_LOG_PREFIX;
}

iServerManager::~iServerManager()
{
    qDebug() << RT_LOG_PREFIX;
    // Deleting a server erases it from m_servers, which would invalidate the loop's iterators, so
    // the loop walks a list moved out beforehand.
    const std::vector<cTcpServer*> servers = std::move(m_servers);
    m_servers.clear();
    for (cTcpServer* srv : servers)
        deleteTcpServerPrivate(srv);
}

// The server is returned and kept even when listening failed, so a non-null result doesn't prove
// the port is open.
cTcpServer* iServerManager::createTcpServerPrivate(quint16 port, QObject* requester, const char* method)
{
    auto* srv = new cTcpServer(port, m_owner);
    m_servers.push_back(srv);
    if (requester && method) {
        // A queued connection carries its arguments only as registered types.
        qRegisterMetaType<qintptr>("qintptr");
        // Being queued, the slot runs in the requester's thread once its event loop gets there.
        const bool ok = QObject::connect(srv, SIGNAL(connectionDetected(qintptr)), requester, method, Qt::QueuedConnection);
        if (ok)
            qDebug() << "thread-safe signal-slot connection established";
        else
            qCritical() << "thread-safe signal-slot connection is not established";
    } else {
        qCritical() << "No requester or method";
    }
    return srv;
}

void iServerManager::deleteTcpServerPrivate(cTcpServer* srv)
{
    qDebug() << RT_LOG_PREFIX;
    if (srv) {
        srv->close();
        delete srv;
    }
    m_servers.erase(std::remove(m_servers.begin(), m_servers.end(), srv), m_servers.end());
}
