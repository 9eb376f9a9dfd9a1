#pragma once
// Connections to the TLS link that are still in their handshake. Each one
// runs beside the live link, driven by the IO thread's own event passes, and
// has a deadline of its own: a peer that stalls halfway, or never speaks,
// holds up neither the link in use nor the peers that dial after it. Only a
// connection whose handshake has finished is handed out; one that fails or
// runs out of time is closed and freed. Lives in, and is used only from, the
// network link's IO thread.
#include <QObject>
#include <QString>
#include <QVector>

class QSslSocket;
class QTimer;

class cLinkNewcomers : public QObject {
    Q_OBJECT

public:
    cLinkNewcomers() = default;
    // Closes and frees every connection still in its handshake.
    ~cLinkNewcomers() override;
    cLinkNewcomers(const cLinkNewcomers&) = delete;
    cLinkNewcomers& operator=(const cLinkNewcomers&) = delete;

    // Takes the socket (connected, its TLS configuration and key installed)
    // and starts the server side of its handshake, to finish within
    // deadlineMs.
    void startHandshake(QSslSocket* socket, int deadlineMs);
    // The connection that finished its handshake first, now the caller's;
    // null when none has.
    QSslSocket* takeEncrypted();
    // Closes and frees every connection whose handshake failed or ran out
    // of time, saying why; how many there were.
    int dropFailed();
    int count() const { return m_entries.size(); }
    // Closes and frees them all.
    void clear();

private:
    enum class eState { Handshaking, Encrypted, Failed };
    struct sEntry {
        QSslSocket* socket = nullptr;
        QTimer* deadline = nullptr;
        eState state = eState::Handshaking;
        QString why;
    };

    void fail(QSslSocket* socket, const QString& why);
    sEntry* find(QSslSocket* socket);
    // Cuts the entry's connection to this set; the socket stays.
    void release(sEntry& entry);

    QVector<sEntry> m_entries;
};
