/*
 * Runs a cProcess for a test and turns its signals into a record the test can wait on and count.
 * Each signal is queued to the relay, whose slot adds a text line to the event list and then
 * re-emits it; the spies watch the relay, not the process, so both records fill in the same order.
 * A test writes settings and input, calls start, waits, then reads counts or the report path.
 * Between runs clearRecord is needed, because the waits look at everything recorded since the last
 * clear.
 */
#include "tests/process/run_driver.h"

#include "tests/support/process_helpers.h"

#include <QFile>
#include <QSettings>

namespace proctest {

void cSignalRelay::onConnectOk()
{
    events << QStringLiteral("connectOk");
    emit connectOk();
}

void cSignalRelay::onDisconnect()
{
    events << QStringLiteral("disconnectSignal");
    emit disconnectSignal();
}

void cSignalRelay::onAsk(QString runType, bool isOldParams)
{
    events << QStringLiteral("ask %1 %2").arg(runType, isOldParams ? "true" : "false");
    emit ask(runType, isOldParams);
}

void cSignalRelay::onSoundTestStarted(bool ok)
{
    events << QStringLiteral("soundTestStarted %1").arg(ok ? "true" : "false");
    emit soundTestStarted(ok);
}

void cSignalRelay::onProcessFinished(bool ok, QString reportFileName)
{
    events << QStringLiteral("processFinished %1 %2").arg(ok ? "true" : "false", reportFileName);
    emit processFinished(ok, reportFileName);
}

void cSignalRelay::onRebootFinished(bool ok)
{
    events << QStringLiteral("rebootFinished %1").arg(ok ? "true" : "false");
    emit rebootFinished(ok);
}

void cSignalRelay::onFnChanged(QString fn)
{
    events << QStringLiteral("fnChanged %1").arg(fn);
    emit fnChanged(fn);
}

void cSignalRelay::onProgress(uchar p)
{
    events << QStringLiteral("progress %1").arg(int(p));
    // Kept as numbers because waitFinished looks for exactly 100; by text, the prefix "progress 1"
    // would also match "progress 11".
    progressValues << int(p);
    emit progress(p);
}

// The relay is declared before the spies, so it exists when they attach. m_process is declared
// last and so destroyed first, while the relay is still alive.
cRunDriver::cRunDriver(const QStringList& arguments, const QString& programFolder, double scale)
    : connectOk(&relay, &cSignalRelay::connectOk)
    , disconnected(&relay, &cSignalRelay::disconnectSignal)
    , asked(&relay, &cSignalRelay::ask)
    , soundStarted(&relay, &cSignalRelay::soundTestStarted)
    , finished(&relay, &cSignalRelay::processFinished)
    , rebooted(&relay, &cSignalRelay::rebootFinished)
    , factoryNumber(&relay, &cSignalRelay::fnChanged)
    , progressed(&relay, &cSignalRelay::progress)
    , m_process(std::make_unique<cProcess>(nullptr, arguments, programFolder))
{
    m_process->clock().setScale(scale);
    cProcess* p = m_process.get();
    // Queued, so the slots run in the relay's thread and the lists need no lock. Nothing is
    // recorded until that thread processes its events.
    QObject::connect(p, &cProcess::connectOk, &relay, &cSignalRelay::onConnectOk, Qt::QueuedConnection);
    QObject::connect(p, &cProcess::disconnectSignal, &relay, &cSignalRelay::onDisconnect, Qt::QueuedConnection);
    QObject::connect(p, &cProcess::ask, &relay, &cSignalRelay::onAsk, Qt::QueuedConnection);
    QObject::connect(p, &cProcess::soundTestStarted, &relay, &cSignalRelay::onSoundTestStarted, Qt::QueuedConnection);
    QObject::connect(p, &cProcess::processFinished, &relay, &cSignalRelay::onProcessFinished, Qt::QueuedConnection);
    QObject::connect(p, &cProcess::rebootFinished, &relay, &cSignalRelay::onRebootFinished, Qt::QueuedConnection);
    QObject::connect(p, &cProcess::fnChanged, &relay, &cSignalRelay::onFnChanged, Qt::QueuedConnection);
    QObject::connect(p, &cProcess::progress, &relay, &cSignalRelay::onProgress, Qt::QueuedConnection);
}

cRunDriver::~cRunDriver() = default;

void cRunDriver::writeSettings(const QVariantMap& values)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Kelvarin"), QStringLiteral("zantor"));
    for (auto it = values.begin(); it != values.end(); ++it)
        settings.setValue(QStringLiteral("Settings/") + it.key(), it.value());
    settings.sync();
}

QString cRunDriver::writeInput(const QString& path, const QVariantMap& values)
{
    // QSettings merges into an existing file, so keys of an earlier input would otherwise survive.
    QFile::remove(path);
    QSettings ini(path, QSettings::IniFormat);
    // Must come before the values are written out: without a codec, non-ASCII text is stored as
    // escape sequences.
    ini.setIniCodec("Windows-1251");
    for (auto it = values.begin(); it != values.end(); ++it)
        ini.setValue(it.key(), it.value());
    ini.sync();
    return path;
}

void cRunDriver::clearRecord()
{
    // A 100 left from an earlier run would already meet the first half of waitFinished.
    relay.events.clear();
    relay.progressValues.clear();
    for (QSignalSpy* spy : {&connectOk, &disconnected, &asked, &soundStarted, &finished, &rebooted, &factoryNumber,
                            &progressed})
        spy->clear();
}

bool cRunDriver::start(const QString& inputFile)
{
    m_process->setInputFile(inputFile);
    return m_process->go();
}

bool cRunDriver::waitFinished(int timeoutMs)
{
    // The queued 100 shows that the signals sent before it have arrived; isFinished is asked of
    // the process directly and can be true while signals still wait in the queue.
    return zantor::test::waitUntil([this] { return relay.progressValues.contains(100) && m_process->isFinished(); },
                                   timeoutMs);
}

bool cRunDriver::waitForEvent(const QString& prefix, int timeoutMs)
{
    // Events recorded before the call count too.
    return zantor::test::waitUntil([&] { return count(prefix) > 0; }, timeoutMs);
}

int cRunDriver::count(const QString& prefix) const
{
    int n = 0;
    for (const QString& event : relay.events) {
        // "soundTestStarted" counts both outcomes, "soundTestStarted true" only the good ones; an
        // empty prefix matches every event.
        if (event.startsWith(prefix))
            ++n;
    }
    return n;
}

QString cRunDriver::reportPath() const
{
    // Argument 1 is the report file name. A finish that named no report also gives an empty
    // string, so check finished.count() to tell the two apart.
    return finished.isEmpty() ? QString() : finished.last().at(1).toString();
}

} // namespace proctest
