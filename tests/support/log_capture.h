#pragma once
// Captures every Qt message of the process (any thread) while it lives.
// Messages are recorded as the logger would write them: "LEVEL message".
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace zantor::test {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    struct Entry {
        QtMsgType type;
        QString text;
    };

    QList<Entry> entries() const;
    QStringList messages() const;
    // True when some message contains the text.
    bool contains(const QString& text) const;
    int count(const QString& text) const;
    // Like contains(), but with the given level only.
    bool contains(QtMsgType type, const QString& text) const;
    // Waits (processing events) until a message contains the text.
    bool waitFor(const QString& text, int timeoutMs = 5000) const;
    void clear();
    // All messages, one a line, for failure output.
    QString dump() const;

private:
    static void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg);

    mutable QMutex m_mutex;
    QList<Entry> m_entries;
    QtMessageHandler m_previous = nullptr;
    LogCapture* m_outer = nullptr;
};

} // namespace zantor::test
