/*
 * Runs the server side of several TLS handshakes at once and sorts the sockets by outcome.
 * startHandshake ties a socket's signals and a timer to an entry; those handlers only change the
 * entry's state, which takeEncrypted and dropFailed act on later. Signals and timers need event
 * processing in this object's thread between the calls.
 */
#include "mux/link_newcomers.h"

#include "runtime/log_prefix.h"

#include <QDebug>
#include <QSslSocket>
#include <QTimer>

cLinkNewcomers::~cLinkNewcomers()
{
    clear();
}

void cLinkNewcomers::startHandshake(QSslSocket* socket, int deadlineMs)
{
    sEntry entry;
    entry.socket = socket;
    entry.deadline = new QTimer(this);
    entry.deadline->setSingleShot(true);
    // Each reaction only notes the outcome: the socket is closed and freed
    // by dropFailed(), outside the socket's own signals.
    connect(entry.deadline, &QTimer::timeout, this, [this, socket, deadlineMs] {
        fail(socket, QStringLiteral("no finished handshake within %1 ms").arg(deadlineMs));
    });
    connect(socket, &QSslSocket::encrypted, this, [this, socket] {
        // Looked up again by socket, as entries move when others are removed; one already failed
        // stays failed.
        sEntry* found = find(socket);
        if (found && found->state == eState::Handshaking)
            found->state = eState::Encrypted;
    });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::SocketTimeoutError)
            return;
        QString why = socket->errorString();
        for (const QSslError& sslError : socket->sslHandshakeErrors())
            why += QStringLiteral("; ") + sslError.errorString();
        fail(socket, why);
    });
    // A peer that leaves after its handshake, before the link took it, is
    // of no use either.
    connect(socket, &QAbstractSocket::disconnected, this,
        [this, socket] { fail(socket, QStringLiteral("the peer closed the connection")); });
    // Listed before the handshake starts, so that a signal raised at once finds its entry.
    m_entries.append(entry);
    entry.deadline->start(qMax(deadlineMs, 0));
    socket->startServerEncryption();
}

QSslSocket* cLinkNewcomers::takeEncrypted()
{
    for (int i = 0; i < m_entries.size(); ++i) {
        sEntry& entry = m_entries[i];
        // The noted state may be out of date, so the socket itself is asked too.
        if (entry.state != eState::Encrypted || !entry.socket->isEncrypted()
            || entry.socket->state() != QAbstractSocket::ConnectedState)
            continue;
        QSslSocket* socket = entry.socket;
        release(entry);
        m_entries.remove(i);
        return socket;
    }
    return nullptr;
}

int cLinkNewcomers::dropFailed()
{
    int dropped = 0;
    // Backwards, so that a removal does not shift entries still to be visited.
    for (int i = m_entries.size() - 1; i >= 0; --i) {
        sEntry& entry = m_entries[i];
        if (entry.state != eState::Failed)
            continue;
        qCritical() << RT_LOG_PREFIX << "TLS handshake failed:" << entry.why;
        qCritical() << RT_LOG_PREFIX << "socket is NOT encrypted";
        QSslSocket* socket = entry.socket;
        // Released before the abort, whose disconnected signal would otherwise call back into
        // fail().
        release(entry);
        m_entries.remove(i);
        socket->abort();
        delete socket;
        ++dropped;
    }
    return dropped;
}

void cLinkNewcomers::clear()
{
    while (!m_entries.isEmpty()) {
        sEntry entry = m_entries.takeLast();
        release(entry);
        entry.socket->abort();
        delete entry.socket;
    }
}

void cLinkNewcomers::fail(QSslSocket* socket, const QString& why)
{
    sEntry* found = find(socket);
    // The first reason is kept: a disconnect following an error does not overwrite it. An
    // encrypted entry can still fail, by its timer too, until it is taken.
    if (!found || found->state == eState::Failed)
        return;
    found->state = eState::Failed;
    found->why = why;
}

cLinkNewcomers::sEntry* cLinkNewcomers::find(QSslSocket* socket)
{
    for (sEntry& entry : m_entries)
        if (entry.socket == socket)
            return &entry;
    return nullptr;
}

void cLinkNewcomers::release(sEntry& entry)
{
    // Cuts only the socket's connections to this object; those to other receivers stay.
    entry.socket->disconnect(this);
    delete entry.deadline;
    entry.deadline = nullptr;
}
