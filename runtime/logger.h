#pragma once
// The process's log pipeline: a Qt message handler that hands every message,
// from any thread, to one global relay object; the relay's queued signal
// brings it to the logger on the GUI thread, which writes it to the log file
// and to the bound log view.
#include <QDir>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

class QPlainTextEdit;
class QWidget;

namespace logger {

class cHighlighter;

// Carries messages across threads. Exactly one instance exists (logMessage),
// living on the main thread; it has no data of its own.
class cLogMessage : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void log(QtMsgType msgType, QString msg);

public slots:
    void writeToLog(QtMsgType msgType, QString msg);
};

// The global relay, built before main runs.
extern cLogMessage logMessage;

// The process-wide message handler: passes the message to the relay and
// ends the process at once on a fatal message.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg);

// The default log folder: the application-data folder + "/logs/", with the
// day's "yyyy-MM-dd/" folder when perDayFolder is set.
QString logFolderPath(bool perDayFolder);

// Whether a log file can be written where a log path points (see cLogger);
// empty, the default folder, counts as writable.
bool logPathWritable(const QString& logPath);

// The word written for a message type ("DEBUG", "WARNING", "ERROR", "INFO";
// empty for an unknown type).
QString levelWord(QtMsgType type);

class cLogger : public QObject {
    Q_OBJECT
public:
    // logPath: empty for the default folder, an existing folder for a log file
    // inside it, anything else for the log file itself.
    cLogger(QObject* parent, const QString& logPath, bool perDayFolder);
    // Writes the lines still queued for it, then restores Qt's default
    // handler and closes the file.
    ~cLogger() override;

    // Closes the current file and opens the one the path names now, also for
    // an unchanged path; a file that already exists is appended to.
    void setLogPath(const QString& logPath);

    // Binds the log view; the logger owns the view it was last given.
    void setPlainTextEdit(QPlainTextEdit* edit, bool highlight);
    void setPlainTextEdit(QWidget* widget, bool highlight);

    // Path for a screenshot in the log folder; the result still holds "%1"
    // for the caller to fill in.
    QString screenshotPath() const;

signals:
    void error();

public slots:
    void log(QtMsgType type, QString msg);

protected:
    // Appends one line to the bound view; the only step of writing a line
    // whose exceptions are caught and recorded as a log hole.
    virtual void appendToView(const QString& line);

private:
    void openLogFile();
    void reportNoLogFile();
    void cleanupOldLogs();
    void writeLine(const QString& line);
    void writeLogHole(const QString& reason);

    QFile m_logFile;
    QDir m_cleanupDir;
    // Guarded: the view (and with its document the highlighter) may be
    // deleted by its other owners before the logger.
    QPointer<QPlainTextEdit> m_view;
    QPointer<cHighlighter> m_highlighter;
    QString m_logPath;
    bool m_perDayFolder;
};

} // namespace logger
