#pragma once
// The test's view of the stand-in module's state folder: setting it up and
// reading back what the stand-in recorded (each argument list of the tool,
// each shell text's words).
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace sim {

class cLteState {
public:
    explicit cLteState(const QString& dir);
    QString dir() const { return m_dir; }
    // The module path's file inside the state folder.
    QString hostPath(const QString& modulePath) const;
    void putFile(const QString& modulePath, const QByteArray& data) const;
    QByteArray file(const QString& modulePath) const;
    bool exists(const QString& modulePath) const;
    void setMounts(const QStringList& lines) const; // "<point> ro|rw"
    QStringList mounts() const;
    void setText(const QString& name, const QByteArray& text) const;
    QByteArray text(const QString& name) const;
    void remove(const QString& name) const;
    void setAdbOff(bool off) const;
    // "test" or "work" as the module came up from its last reboot; empty
    // before any reboot. The simulated unit's CLI answers it.
    QString runMode() const;
    QList<QStringList> calls() const;
    QList<QStringList> shellWords() const;
    void clearRecords() const;

private:
    QList<QStringList> records(const QString& name) const;
    QString m_dir;
};

} // namespace sim
