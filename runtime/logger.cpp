#include "runtime/logger.h"

#include "runtime/log_highlighter.h"
#include "runtime/regular_file.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QMetaType>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStandardPaths>
#include <QThread>
#include <QTime>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace logger {

cLogMessage logMessage;

namespace {

constexpr int kMaxViewBlocks = 100000;
constexpr int kKeepLogsDays = 30;
const char kFileStampFormat[] = "yyyy-MM-dd__hh_mm_ss";
const char kDayFolderFormat[] = "yyyy-MM-dd";
const char kNoHighlightSwitch[] = "/nologsyntaxhighlight";

// The application name as it starts every file the logger makes.
QString filePrefix()
{
    return QCoreApplication::applicationName().toLower().replace(QLatin1Char(' '), QLatin1Char('_'));
}

QString logFileName(const QString& prefix)
{
    return QStringLiteral("%1__%2.log").arg(prefix, QDateTime::currentDateTime().toString(QLatin1String(kFileStampFormat)));
}

QString hyphenLine()
{
    return QString(67, QLatin1Char('-'));
}

// A file the logger itself may have written: "<prefix>__<date>__<time>.log".
bool isOwnLogFile(const QFileInfo& info, const QString& prefix)
{
    if (info.isSymLink() || !info.isFile())
        return false;
    static const QRegularExpression stamp(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}__\\d{2}_\\d{2}_\\d{2})\\.log$"));
    const QString name = info.fileName();
    const QString head = prefix + QStringLiteral("__");
    if (!name.startsWith(head))
        return false;
    const QRegularExpressionMatch m = stamp.match(name.mid(head.size()));
    return m.hasMatch() && QDateTime::fromString(m.captured(1), QLatin1String(kFileStampFormat)).isValid();
}

// A per-day folder: named "yyyy-MM-dd" and holding nothing but the logger's
// own files, all of them older than the cut-off too.
bool isOwnDayFolder(const QFileInfo& info, const QString& prefix, const QDateTime& cutOff)
{
    if (info.isSymLink() || !info.isDir())
        return false;
    static const QRegularExpression dayName(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!dayName.match(info.fileName()).hasMatch()
        || !QDate::fromString(info.fileName(), QLatin1String(kDayFolderFormat)).isValid())
        return false;
    const QFileInfoList content = QDir(info.absoluteFilePath())
        .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : content) {
        if (!isOwnLogFile(entry, prefix) || entry.lastModified() >= cutOff)
            return false;
    }
    return true;
}

// Removes a checked day folder file by file; a symbolic link that appeared
// meanwhile is removed as a link (never followed), and rmdir fails on
// anything that is not an empty folder.
void removeDayFolder(const QString& path)
{
    QDir dir(path);
    const QStringList names = dir.entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names)
        dir.remove(name);
    QDir().rmdir(path);
}

} // namespace

void cLogMessage::writeToLog(QtMsgType msgType, QString msg)
{
    emit log(msgType, msg);
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    Q_UNUSED(context)
    logMessage.writeToLog(type, msg);
    if (type == QtFatalMsg)
        std::abort();
}

QString logFolderPath(bool perDayFolder)
{
    QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/logs/");
    if (perDayFolder)
        path += QDate::currentDate().toString(QLatin1String(kDayFolderFormat)) + QLatin1Char('/');
    return path;
}

bool logPathWritable(const QString& logPath)
{
    if (logPath.isEmpty())
        return true;
    // The rule of the open: an existing folder takes a new file, any other
    // path is the log file itself.
    const QFileInfo info(logPath);
    if (info.isDir())
        return info.isWritable();
    if (info.exists())
        return info.isFile() && info.isWritable();
    const QFileInfo folder(info.absolutePath());
    return folder.isDir() && folder.isWritable();
}

QString levelWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return QStringLiteral("DEBUG");
    case QtWarningMsg: return QStringLiteral("WARNING");
    case QtCriticalMsg: return QStringLiteral("ERROR");
    case QtFatalMsg: return QStringLiteral("ERROR");
    case QtInfoMsg: return QStringLiteral("INFO");
    }
    return QString();
}

cLogger::cLogger(QObject* parent, const QString& logPath, bool perDayFolder)
    : QObject(parent)
    , m_cleanupDir(QDir::currentPath())
    , m_logPath(logPath)
    , m_perDayFolder(perDayFolder)
{
    openLogFile();
    qRegisterMetaType<QtMsgType>("QtMsgType");
    connect(&logMessage, &cLogMessage::log, this, &cLogger::log, Qt::QueuedConnection);
    // Installed last: the messages of the first open go to Qt's default handler.
    qInstallMessageHandler(&messageHandler);
    // A session without a log file must be told in the view as well, which
    // the first open's own line never reaches.
    if (!m_logFile.isOpen())
        reportNoLogFile();
}

cLogger::~cLogger()
{
    qInstallMessageHandler(nullptr);
    // Lines still on their way from the relay are written before the file
    // closes: the messages of the process's last moments matter most.
    if (thread() == QThread::currentThread())
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (m_logFile.isOpen())
        m_logFile.close();
}

void cLogger::setLogPath(const QString& logPath)
{
    m_logPath = logPath;
    openLogFile();
}

void cLogger::setPlainTextEdit(QWidget* widget, bool highlight)
{
    setPlainTextEdit(qobject_cast<QPlainTextEdit*>(widget), highlight);
}

void cLogger::setPlainTextEdit(QPlainTextEdit* edit, bool highlight)
{
    if (!edit) {
        qCritical() << "cLogger::setPlainTextEdit: no editor";
        return;
    }
    if (m_view && m_view != edit)
        delete m_view.data(); // takes its document and that document's highlighter with it
    m_view = edit;
    QTextDocument* doc = edit->document();
    doc->setMaximumBlockCount(kMaxViewBlocks);
    doc->setUndoRedoEnabled(false);

    if (m_highlighter)
        delete m_highlighter.data();
    m_highlighter = nullptr;
    if (highlight && !QCoreApplication::arguments().contains(QLatin1String(kNoHighlightSwitch)))
        m_highlighter = new cHighlighter(doc);
}

QString cLogger::screenshotPath() const
{
    return logFolderPath(m_perDayFolder)
        + QStringLiteral("screenshot__%1__%2__%3.png")
              .arg(filePrefix(), QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss")),
                   QStringLiteral("%1"));
}

void cLogger::log(QtMsgType type, QString msg)
{
    // One-pass substitution: placeholders inside the message stay as they are.
    const QString line = QStringLiteral("%1 %2 %3")
                             .arg(QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")), levelWord(type), msg);
    writeLine(line);

    if (!m_view)
        return;
    QPointer<QPlainTextEdit> view = m_view;
    QScrollBar* bar = view->verticalScrollBar();
    view->setUpdatesEnabled(false);
    const int value = bar->value();
    const int maximum = bar->maximum();

    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy hh:mm:ss.zzz"));
    QString reason;
    try {
        appendToView(line);
    } catch (const std::bad_alloc& e) {
        reason = QStringLiteral("std::bad_alloc caught: %1, time: %2\n").arg(QString::fromLocal8Bit(e.what()), now);
    } catch (const std::exception& e) {
        reason = QStringLiteral("std::exception caught: %1, time: %2\n").arg(QString::fromLocal8Bit(e.what()), now);
    } catch (...) {
        reason = QStringLiteral("unknown exception caught, time: %1\n").arg(now);
    }

    if (view) {
        if (value == maximum)
            bar->setValue(bar->maximum());
        view->setUpdatesEnabled(true);
    }

    if (!reason.isNull()) {
        std::fputs(reason.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
        writeLogHole(reason);
        emit error();
    }
}

void cLogger::appendToView(const QString& line)
{
    m_view->appendPlainText(line);
}

void cLogger::writeLine(const QString& line)
{
    if (!m_logFile.isOpen())
        return;
    m_logFile.write(line.toUtf8());
    m_logFile.write("\n");
    m_logFile.flush();
}

void cLogger::writeLogHole(const QString& reason)
{
    if (!m_logFile.isOpen())
        return;
    const QByteArray hyphens = hyphenLine().toLatin1();
    m_logFile.write("\n" + hyphens + "\n");
    m_logFile.write("Log hole detected, reason:\n");
    m_logFile.write(reason.toLocal8Bit());
    m_logFile.write(hyphens + "\n\n");
    m_logFile.flush();
}

void cLogger::openLogFile()
{
    if (m_logFile.isOpen())
        m_logFile.close();
    QString fileName;
    const QString prefix = filePrefix();

    if (!m_logPath.isEmpty() && regularfile::isFolder(m_logPath)) {
        const QDir dir(m_logPath);
        fileName = dir.absoluteFilePath(logFileName(prefix));
        m_cleanupDir = QDir(dir.absolutePath());
    } else if (!m_logPath.isEmpty()) {
        // Not a folder: the path is the log file itself, and nothing is cleaned.
        fileName = m_logPath;
        m_cleanupDir = QDir(QDir::currentPath());
    } else {
        const QString folder = logFolderPath(m_perDayFolder);
        fileName = folder + logFileName(prefix);
        qDebug() << folder;
        qDebug() << fileName;
        const QDir dir(folder);
        if (!dir.exists())
            qDebug() << "DIR create:" << QDir().mkpath(folder);
        m_cleanupDir = QDir(dir.absolutePath());
        if (m_perDayFolder)
            m_cleanupDir = QDir(QFileInfo(dir.absolutePath()).absolutePath());
    }

    cleanupOldLogs();

    // An existing file is appended to: a re-open within the same second, or a
    // log path that names a file, must not wipe the lines already there. A
    // path naming a pipe or a device is no log file: opening it could wait
    // for a reader for ever.
    m_logFile.setFileName(fileName);
    if (!fileName.isEmpty())
        regularfile::openForAppending(m_logFile, fileName, QIODevice::Text);
    if (m_logFile.isOpen())
        qDebug() << "Logs:" << fileName;
    else
        reportNoLogFile();
}

void cLogger::reportNoLogFile()
{
    // The lines go on to the view only, until the next change of the path.
    qWarning() << "No logs to file:" << m_logFile.fileName() << m_logFile.errorString();
}

void cLogger::cleanupOldLogs()
{
    if (m_cleanupDir == QDir(QDir::currentPath())) {
        qDebug() << "No cleanup for current dir";
        return;
    }
    // Only what the logger made goes: its own log files and per-day folders
    // holding nothing else. The folder may be one the operator chose, with
    // content of their own; symbolic links are never followed or removed.
    const QString prefix = filePrefix();
    const QDateTime cutOff = QDateTime::currentDateTime().addDays(-kKeepLogsDays);
    const QFileInfoList entries = m_cleanupDir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.absoluteFilePath().isEmpty() || entry.isSymLink() || entry.lastModified() >= cutOff)
            continue;
        const bool ownFile = isOwnLogFile(entry, prefix);
        const bool ownFolder = !ownFile && isOwnDayFolder(entry, prefix, cutOff);
        if (!ownFile && !ownFolder)
            continue;
        qDebug() << "Trying to remove entry:" << entry.fileName();
        if (ownFile)
            QFile::remove(entry.absoluteFilePath());
        else
            removeDayFolder(entry.absoluteFilePath());
    }
}

} // namespace logger
