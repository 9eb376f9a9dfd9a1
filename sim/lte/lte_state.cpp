#include "sim/lte/lte_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace sim {

cLteState::cLteState(const QString& dir) : m_dir(dir)
{
    QDir().mkpath(QDir(m_dir).filePath(QStringLiteral("fs")));
    QDir().mkpath(QDir(m_dir).filePath(QStringLiteral("fail")));
}

// The module path must begin with "/", as it is joined straight to "fs": "/cache/a" becomes
// "fs/cache/a".
QString cLteState::hostPath(const QString& modulePath) const
{
    return QDir(m_dir).filePath(QStringLiteral("fs") + modulePath);
}

void cLteState::putFile(const QString& modulePath, const QByteArray& data) const
{
    const QString p = hostPath(modulePath);
    QDir().mkpath(QFileInfo(p).path());
    QFile f(p);
    if (f.open(QIODevice::WriteOnly))
        f.write(data);
}

QByteArray cLteState::file(const QString& modulePath) const
{
    QFile f(hostPath(modulePath));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool cLteState::exists(const QString& modulePath) const { return QFileInfo::exists(hostPath(modulePath)); }

void cLteState::setMounts(const QStringList& lines) const { setText(QStringLiteral("mounts"), lines.join('\n').toUtf8() + "\n"); }

QStringList cLteState::mounts() const
{
    return QString::fromUtf8(text(QStringLiteral("mounts"))).split('\n', Qt::SkipEmptyParts);
}

void cLteState::setText(const QString& name, const QByteArray& data) const
{
    QFile f(QDir(m_dir).filePath(name));
    if (f.open(QIODevice::WriteOnly))
        f.write(data);
}

QByteArray cLteState::text(const QString& name) const
{
    QFile f(QDir(m_dir).filePath(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void cLteState::remove(const QString& name) const { QFile::remove(QDir(m_dir).filePath(name)); }

void cLteState::setAdbOff(bool off) const
{
    if (off)
        setText(QStringLiteral("adb_off"), "1");
    else
        remove(QStringLiteral("adb_off"));
}

QString cLteState::runMode() const { return QString::fromUtf8(text(QStringLiteral("run_mode"))); }

QList<QStringList> cLteState::records(const QString& name) const
{
    const QByteArray all = text(name);
    QList<QStringList> out;
    int pos = 0;
    auto number = [&](int& n) {
        const int nl = all.indexOf('\n', pos);
        if (nl < 0)
            return false;
        n = all.mid(pos, nl - pos).toInt();
        pos = nl + 1;
        return true;
    };
    int count = 0;
    while (pos < all.size() && number(count)) {
        QStringList words;
        for (int i = 0; i < count; ++i) {
            int len = 0;
            if (!number(len))
                return out;
            // Lengths count bytes, so the word is cut out before it is decoded from UTF-8. The
            // extra 1 below steps over the line break after it.
            words << QString::fromUtf8(all.mid(pos, len));
            pos += len + 1;
        }
        out << words;
    }
    return out;
}

QList<QStringList> cLteState::calls() const { return records(QStringLiteral("calls.log")); }
QList<QStringList> cLteState::shellWords() const { return records(QStringLiteral("shell.log")); }

void cLteState::clearRecords() const
{
    remove(QStringLiteral("calls.log"));
    remove(QStringLiteral("shell.log"));
}

} // namespace sim
