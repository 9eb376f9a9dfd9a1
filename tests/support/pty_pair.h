#pragma once
// A pseudo-terminal pair for serial-port tests: the code under test opens
// the slave side by name (usually through a COMn link in a ComDir), the
// test plays the peer on the master side.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

namespace zantor::test {

class ScopedEnv;

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool isValid() const { return m_master >= 0; }
    int masterFd() const { return m_master; }
    QString slavePath() const { return m_slavePath; }

    // Writes all bytes to the master side; false on error.
    bool write(const QByteArray& data);
    // Reads what arrives on the master side until `size` bytes are there or
    // the time runs out (size < 0: whatever arrives until the time runs out,
    // returning early once something came and the line stayed quiet 50 ms).
    QByteArray read(int size, int timeoutMs = 2000);
    // Discards whatever is waiting on the master side.
    void drain();
    // Closes the helper slave descriptor that keeps the line up, so the
    // master sees a hang-up once the code under test closes its side.
    void releaseSlave();
    // Closes the master side: the line is gone for the code under test, as
    // a serial adapter pulled out of its socket.
    void closeMaster();

private:
    int m_master = -1;
    int m_slaveKeeper = -1;
    QString m_slavePath;
};

// A folder of COMn links; ZANTOR_COM_DIR points at it while the object lives.
class ComDir {
public:
    ComDir();
    ~ComDir();
    ComDir(const ComDir&) = delete;
    ComDir& operator=(const ComDir&) = delete;

    QString path() const { return m_dir.path(); }
    // Links `name` (e.g. "COM7") to the target path; true on success.
    bool link(const QString& name, const QString& target);
    // Links the next free COMn to the pair's slave and returns "COMn".
    QString add(const PtyPair& pair);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ScopedEnv> m_env;
    int m_next = 3;
};

// Several pseudo-terminal pairs, each linked as a COMn name in one ComDir.
class PtyLines {
public:
    explicit PtyLines(int count);
    PtyLines(const PtyLines&) = delete;
    PtyLines& operator=(const PtyLines&) = delete;

    // Every pair could be made.
    bool isValid() const;
    PtyPair& line(int i) { return *m_pairs.at(size_t(i)); }
    QString name(int i) const { return m_names.at(i); }

private:
    ComDir m_dir;
    std::vector<std::unique_ptr<PtyPair>> m_pairs;
    QStringList m_names;
};

} // namespace zantor::test
