/*
 * Plays the unit's end of a text command line: bytes from the tool enter at onData, are cut into
 * request lines, and handleLine echoes each one, answers it and closes it with the prompt. The
 * text comes from answer, which tries raw and forced answers, then the commands common to both
 * dialects, the self-test ones, and last the dialect in force. One non-recursive mutex guards the
 * unit's data and counters: the answer helpers expect it held, while send, bootBanner and the
 * request hook are called without it. Delayed answers and restart downtime are timers tied to
 * m_timerHost, so destroying that object cancels them.
 */
#include "sim/unitcli/unit_cli.h"

#include <QMutexLocker>
#include <QTimer>

#include <utility>

namespace sim {

namespace {

const QByteArray kPrompt = QByteArrayLiteral("CLI>");
const QString kNvrOk = QStringLiteral("NVR: OK.");

// The text after `prefix` when the request begins with it as a whole word.
bool takeArg(const QString& request, const QString& prefix, QString* rest)
{
    // A request that is just the command word still matches, with an empty argument: "del" alone
    // is taken as a delete of the empty path and answers "file not found".
    if (request == prefix) {
        if (rest)
            rest->clear();
        return true;
    }
    // The blank is part of the comparison, so "SMSX 1" is not taken for "SMS". Exactly one blank
    // is skipped; further blanks stay at the front of the argument.
    if (request.startsWith(prefix + QLatin1Char(' '))) {
        if (rest)
            *rest = request.mid(prefix.size() + 1);
        return true;
    }
    return false;
}

// "name value..." -> name and the value (which may hold blanks).
bool splitNameValue(const QString& args, QString* name, QString* value)
{
    const int blank = args.indexOf(QLatin1Char(' '));
    // Covers two cases at once: -1 means there is no blank and so no value, 0 means the name would
    // be empty. A trailing blank is accepted: "speed " gives the name "speed" and an empty value.
    if (blank <= 0)
        return false;
    *name = args.left(blank);
    *value = args.mid(blank + 1);
    return true;
}

// A parameter's name and value: a value written as one double-quoted token
// is a text, taken whole without its quotes (the tool quotes text values so
// that a unit takes blanks and digits in them as text).
bool splitParameter(const QString& args, QString* name, QString* value)
{
    if (!splitNameValue(args, name, value))
        return false;
    const QChar quote = QLatin1Char('"');
    // The size check keeps a value that is one lone quote from matching as both its own start and
    // end. With it, "a b" in quotes becomes a b, an empty pair of quotes becomes an empty text,
    // and quotes further inside are kept.
    if (value->size() >= 2 && value->startsWith(quote) && value->endsWith(quote))
        *value = value->mid(1, value->size() - 2);
    return true;
}

} // namespace

// Works bit by bit without a table. The register starts with all bits set and is inverted at the
// end, so empty data gives 0 and the usual check text "123456789" gives 0xCBF43926.
quint32 unitCrc32(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char ch : data) {
        // The cast to quint8 matters where char is signed: a byte such as 0x80 would otherwise be
        // sign-extended and flip the upper 24 bits of the register too.
        crc ^= quint8(ch);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// Shifts towards the high bit, the opposite way to unitCrc32. Empty data leaves the start value
// 0xFFFF, and "123456789" gives 0x29B1, which a request has to carry in decimal as 10673.
quint16 unitVerifyCrc16(const QByteArray& data)
{
    quint16 crc = 0xFFFFu;
    for (const char ch : data) {
        // The byte enters at the top because bits leave the register there. The casts back to
        // quint16 cut off what integer promotion would keep above bit 15.
        crc ^= quint16(quint8(ch)) << 8;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000u) ? quint16((crc << 1) ^ 0x1021u) : quint16(crc << 1);
    }
    return crc;
}

cUnitCli::cUnitCli()
{
    // The root exists from the start, so deleting it succeeds once and listing can be asked for
    // "/" before a test adds folders.
    m_folders.insert(QStringLiteral("/"));
}

cUnitCli::~cUnitCli() = default;

// Destroying the host drops every timer and queued call bound to it, so a waiting answer or boot
// banner is not sent afterwards. A later onData would create a new host.
void cUnitCli::releaseThreadObjects()
{
    m_timerHost.reset();
}

void cUnitCli::onReset()
{
    // Only the unfinished line is dropped. Parameters, recorded requests, counters and a restart
    // in progress outlive a reset of the pipe.
    QMutexLocker lock(&m_mutex);
    m_pending.clear();
}

void cUnitCli::onData(const QByteArray& data)
{
    // Created on first data rather than in the constructor, because a QObject belongs to the
    // thread that creates it and the timers must fire on the thread that delivers the data.
    if (!m_timerHost)
        m_timerHost = std::make_unique<QObject>();
    QList<QByteArray> lines;
    {
        // The lock covers only the splitting. Finished lines are collected and handled after it is
        // released, since handleLine takes the same non-recursive mutex and would deadlock here.
        QMutexLocker lock(&m_mutex);
        m_received += data;
        for (const char ch : data) {
            // A line feed ends a line as well as a carriage return does, so a
            // line break inside a request starts a second command here.
            if (ch == '\r' || ch == '\n') {
                // Empty lines are skipped, so the pair "\r\n" ends one request and does not add a
                // second, empty one: "cli\r\nHELP\r" yields "cli" and "HELP".
                if (!m_pending.isEmpty())
                    lines.append(m_pending);
                m_pending.clear();
            } else {
                // A line may arrive in several pieces; what has no line end yet waits here for the
                // next call.
                m_pending.append(ch);
            }
        }
    }
    for (const QByteArray& line : lines)
        handleLine(line);
}

// Takes one request through its fixed order: hook, recording, silence and downtime checks, echo,
// answer, restart. The lock is taken in short stretches so that the hook and send run outside it.
void cUnitCli::handleLine(const QByteArray& line)
{
    const QString request = QString::fromLatin1(line);
    sLine out;
    bool restart = false;
    int delay = 0;
    RequestHook hook;
    {
        QMutexLocker lock(&m_mutex);
        // The hook is copied under the lock and called after it, so it may call this object's
        // setters, and replacing it from another thread does not disturb a call under way.
        hook = m_requestHook;
    }
    if (hook)
        hook(request);
    {
        QMutexLocker lock(&m_mutex);
        // Recorded before the checks below, so requests() also holds lines that got no echo.
        m_requests.append(request);
        // Silence is counted before the restart check, so a line that arrives during downtime uses
        // up one of the silent requests as well.
        if (m_silent > 0) {
            --m_silent;
            return;
        }
        if (m_restarting)
            return;
    }
    // The echo goes out without a line end and is not delayed; the "\r\n" put in front of the
    // answer below finishes its line.
    send(line);
    {
        // The answer, the restart decision and the console line are made under one lock, so a
        // setter on another thread cannot change the unit between them. restartDue must follow
        // answer, which may set m_resetPending.
        QMutexLocker lock(&m_mutex);
        out = answer(request);
        restart = restartDue(request);
        delay = m_delayMs;
        addConsoleLine(request, out);
    }
    // The answer still gets out; then the unit goes down.
    auto answerThenRestart = [&](const QByteArray& bytes) {
        // A null array means that nothing follows the echo. Real answers start with "\r\n" and so
        // are not null, even when the body is empty.
        if (!bytes.isNull())
            emitAnswer(bytes);
        if (restart)
            beginRestart(delay);
    };
    if (!out.answered)
        return answerThenRestart(QByteArray());
    // A plain "NVR: OK." goes out as "\r\nNVR: OK.\r\nCLI>". With promptRight set, the second
    // "\r\n" is missing; with cut set, the bytes stop after the body.
    QByteArray bytes = QByteArrayLiteral("\r\n") + out.body;
    if (out.cut)
        return answerThenRestart(bytes);
    if (!out.promptRight)
        bytes += QByteArrayLiteral("\r\n");
    bytes += kPrompt;
    answerThenRestart(bytes);
}

void cUnitCli::emitAnswer(const QByteArray& bytes)
{
    int delay = 0;
    {
        QMutexLocker lock(&m_mutex);
        delay = m_delayMs;
    }
    // Without a delay the bytes are sent before this returns, so a restart begun right afterwards
    // puts its banner behind the answer.
    if (delay <= 0 || !m_timerHost) {
        send(bytes);
        return;
    }
    QTimer::singleShot(delay, m_timerHost.get(), [this, bytes] { send(bytes); });
}

// The order of the checks is the precedence. Each stage sets known to false when the request is
// not its own, and its sLine is then discarded. Must be called with the lock held, as it changes
// counters and stores.
cUnitCli::sLine cUnitCli::answer(const QString& request)
{
    sLine out;
    // A raw answer wins over everything and skips the built-in effects: a raw "PARAMETER SAVE"
    // saves nothing, and a raw reset command does not set m_resetPending.
    if (m_raw.contains(request)) {
        out.body = m_raw.value(request);
        return out;
    }
    if (request.compare(QLatin1String("exit"), Qt::CaseInsensitive) == 0) {
        out.answered = false;
        return out;
    }
    for (auto it = m_unknownFor.begin(); it != m_unknownFor.end(); ++it) {
        // Prefixes are tried in key order, and the first one with a count left is used. One
        // request lowers one counter even if several prefixes match; spent entries stay in the map
        // at zero.
        if (it.value() > 0 && request.startsWith(it.key())) {
            --it.value();
            out.body = QByteArrayLiteral("Unknown command: ") + request.toLatin1();
            return out;
        }
    }
    bool known = false;
    out = answerCommon(request, known);
    if (!known)
        out = answerSelfTest(request, known);
    if (!known)
        out = m_cliVersion == 1 ? answerOld(request, known) : answerNew(request, known);
    if (!known) {
        out = sLine();
        out.body = QByteArrayLiteral("Unknown command: ") + request.toLatin1();
    }
    return out;
}

cUnitCli::sLine cUnitCli::answerCommon(const QString& request, bool& known)
{
    sLine out;
    known = true;
    if (request == QLatin1String("HELP")) {
        out.body = helpText().toLatin1();
    } else if (request == QLatin1String("cli")) {
        // An ignored entry still gets its echo but neither text nor prompt, unlike setSilent,
        // which suppresses the echo too.
        if (m_cliIgnored > 0) {
            --m_cliIgnored;
            out.answered = false;
        } else {
            out.body = QByteArrayLiteral("CLI mode");
        }
    } else if (request == QLatin1String("BOARD RUN_MODE GET")) {
        const QString source = m_runModeSource ? m_runModeSource() : QString();
        // An empty text from the source falls back to m_runMode. The "NVR: OK." line is added here
        // in both dialects.
        out.body = ((source.isEmpty() ? m_runMode : source) + QStringLiteral("\r\n") + kNvrOk).toLatin1();
    } else {
        known = false;
    }
    return out;
}

// The old dialect's text has no status line; the others end in "NVR: OK.". m_helpListsSave changes
// the text for version 1 only, and there it also decides in storeParameter when a write becomes
// permanent.
QString cUnitCli::helpText() const
{
    QStringList lines;
    if (m_cliVersion == 1) {
        lines << QStringLiteral("session start|stop|path_get") << QStringLiteral("dir <folder> f")
              << QStringLiteral("PARAMETER GET|SET|CHECK|SAVE") << QStringLiteral("GSM_INFO");
        if (m_helpListsSave)
            lines << QStringLiteral("PARAMETER SAVE - Save parameters values that been setted");
    } else {
        lines << QStringLiteral("PARAMETER SESSION START|STOP|PATH GET")
              << QStringLiteral("FS FOLDER ENUM <folder> f") << QStringLiteral("GSM INFO GET");
    }
    if (m_reportsVersion)
        lines << QStringLiteral("CLI_VERSION: %1.").arg(m_cliVersion);
    QString text = lines.join(QStringLiteral("\r\n"));
    if (m_cliVersion != 1)
        text += QStringLiteral("\r\n") + kNvrOk;
    return text;
}

QString cUnitCli::runStateNext()
{
    if (m_runStates.isEmpty())
        return QString();
    // The index may reach the list's size, and the clamp then repeats the last entry: with A and B
    // set, the polls give A, B, B. The early return above keeps the clamp from going to -1.
    const int index = qMin(m_runStateIndex, int(m_runStates.size()) - 1);
    if (m_runStateIndex < m_runStates.size())
        ++m_runStateIndex;
    return m_runStates.at(index);
}

// Lists direct children only. For "/data" the file "/data/x.bin" of 5 bytes gives "x.bin 5", while
// "/data/sub/y" is left out because "sub/y" still holds a slash.
QString cUnitCli::listing(const QString& dir) const
{
    QString base = dir;
    // The slash keeps "/data2" from counting as a child of "/data"; adding it only when missing
    // keeps the root from becoming "//".
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    QStringList lines;
    for (const QString& folder : m_folders) {
        // The root begins with its own base, so without the first test it would list itself with
        // an empty name.
        if (folder != dir && folder.startsWith(base) && !folder.mid(base.size()).contains(QLatin1Char('/')))
            lines << QStringLiteral("<DIR> %1").arg(folder.mid(base.size()));
    }
    for (auto it = m_files.begin(); it != m_files.end(); ++it) {
        if (it.key().startsWith(base) && !it.key().mid(base.size()).contains(QLatin1Char('/')))
            lines << QStringLiteral("%1 %2").arg(it.key().mid(base.size())).arg(it.value().size());
    }
    // QSet has no fixed order, so sorting is what makes the listing the same from run to run.
    lines.sort();
    return lines.join(QStringLiteral("\r\n"));
}

// Branches that also split their arguments fail as a whole when the split fails, so "PARAMETER SET
// speed" without a value falls through to the end and is answered as an unknown command.
cUnitCli::sLine cUnitCli::answerOld(const QString& request, bool& known)
{
    sLine out;
    known = true;
    QString arg;
    QString name;
    QString value;
    auto body = [&out](const QString& text) { out.body = text.toLatin1(); };

    if (request == QLatin1String("session start")) {
        body(QStringLiteral("Session open"));
    } else if (request == QLatin1String("session stop")) {
        body(QStringLiteral("Session close"));
    } else if (request == QLatin1String("session path_get")) {
        body(QStringLiteral("Path:") + m_sessionPath);
        // Puts the prompt on the same line as the path: "Path:/data/paramsCLI>".
        out.promptRight = true;
    } else if (takeArg(request, QStringLiteral("VERIFY"), &arg) && splitNameValue(arg, &name, &value)) {
        // The checksum is compared as a decimal number. The name ends at the first blank, and the
        // contains test keeps a missing file from being checked as empty data.
        const bool ok = m_files.contains(name) && qint32(unitVerifyCrc16(m_files.value(name))) == value.toInt();
        body(ok ? QStringLiteral("VERIFY:OK") : QStringLiteral("VERIFY:FAIL"));
    } else if (takeArg(request, QStringLiteral("getfile"), &arg)) {
        out.answered = false; // the file follows on the transfer pipe
        // An unknown path reaches the hook with empty data, as an empty file would, so the data
        // alone does not tell the two apart.
        if (m_fileTransferHook)
            m_fileTransferHook(false, arg, m_files.value(arg));
    } else if (takeArg(request, QStringLiteral("putfile"), &arg)) {
        // Only the folder is remembered and passed to the hook; a file enters m_files through
        // addFile.
        m_uploadFolder = arg;
        if (m_fileTransferHook)
            m_fileTransferHook(true, arg, {});
        body(QStringLiteral("Upload directory set"));
    } else if (takeArg(request, QStringLiteral("del"), &arg)) {
        body(m_files.remove(arg) ? QStringLiteral("file is deleted") : QStringLiteral("file not found"));
    } else if (takeArg(request, QStringLiteral("dir"), &arg) && arg.endsWith(QLatin1String(" f"))) {
        // Cuts off the trailing " f" checked above: "dir /data f" lists "/data".
        body(listing(arg.chopped(2)));
    } else if (takeArg(request, QStringLiteral("rm"), &arg)) {
        body(m_folders.remove(arg) ? QStringLiteral("directory is deleted") : QStringLiteral("no such directory"));
    } else if (takeArg(request, QStringLiteral("mk"), &arg)) {
        m_folders.insert(arg);
        body(QStringLiteral("directory created"));
    } else if (takeArg(request, QStringLiteral("PARAMETER GET"), &arg)) {
        if (m_params.contains(arg))
            body(QStringLiteral("OK. Parameter getted: '%1' = '%2'.").arg(arg, m_params.value(arg)));
        else
            body(QStringLiteral("ERROR. Parameter not found: '%1'.").arg(arg));
    } else if (takeArg(request, QStringLiteral("PARAMETER SET"), &arg) && splitParameter(arg, &name, &value)) {
        storeParameter(name, value);
        body(QStringLiteral("OK."));
    } else if (takeArg(request, QStringLiteral("PARAMETER CHECK"), &arg) && splitParameter(arg, &name, &value)) {
        // The contains test is needed because value() gives an empty text for an unknown name,
        // which would equal an empty expected value.
        body(m_params.value(name) == value && m_params.contains(name) ? QStringLiteral("OK.")
                                                                      : QStringLiteral("ERROR. Not equal."));
    } else if (request == QLatin1String("PARAMETER SAVE")) {
        // Silent and Fail leave both the saved store and the save count as they were, so a later
        // restart brings back the older values.
        if (m_saveMode == eSaveMode::Silent) {
            out.answered = false;
        } else if (m_saveMode == eSaveMode::Fail) {
            body(QStringLiteral("ERROR. Parameters are not saved."));
        } else {
            saveParameters();
            body(QStringLiteral("OK. Parameters are saved."));
        }
    } else if (request == QLatin1String("GSM_INFO")) {
        QString text = QStringLiteral("imei:%1,\r\n").arg(m_gsm.imei);
        text += m_gsm.slot1Ready ? QStringLiteral("SIM_SLOT_1: state: READY. iccid:%1,\r\n").arg(m_gsm.iccidSlot1)
                                 : QStringLiteral("SIM_SLOT_1: state: ABSENT.\r\n");
        text += eraSlotText(false);
        body(text);
    } else if (takeArg(request, QStringLiteral("SMS"), &arg)) {
        m_sms << arg;
        body(QStringLiteral("OK. Answer: ") + m_smsAnswer);
    } else if (request == QLatin1String("BOARD_TYPE_AND_VERSION")) {
        body(m_boardTypeAndVersion);
    } else if (request == QLatin1String("GET_APP_RUN_STATE")) {
        body(runStateNext());
    } else if (request == QLatin1String("RESTART") || request.startsWith(QLatin1String("RESTART "))) {
        out = answerReset(request, false);
    } else if (request == QLatin1String("3DPOS CALC")) {
        ++m_positionCalcs;
        body(QStringLiteral("OK."));
    } else if (request == QLatin1String("3DPOS CLR")) {
        body(QStringLiteral("OK."));
    } else {
        known = false;
    }
    return out;
}

cUnitCli::sLine cUnitCli::answerNew(const QString& request, bool& known)
{
    sLine out;
    known = true;
    QString arg;
    QString name;
    QString value;
    auto ok = [&out](const QString& valueText) {
        // A null text means the status line alone, while an empty text that is not null would
        // still add a blank line before it. Callers with nothing to report therefore pass
        // QString().
        out.body = (valueText.isNull() ? kNvrOk : valueText + QStringLiteral("\r\n") + kNvrOk).toLatin1();
    };
    auto fail = [&out](const QString& status) { out.body = QStringLiteral("NVR: %1.").arg(status).toLatin1(); };

    if (request == QLatin1String("PARAMETER SESSION START") || request == QLatin1String("PARAMETER SESSION STOP")) {
        ok(QString());
    } else if (request == QLatin1String("PARAMETER SESSION PATH GET")) {
        ok(m_sessionPath);
    } else if (request == QLatin1String("PARAMETER VERSION GET")) {
        // Version 2 does not know this command and answers it as unknown; it starts with version
        // 3.
        if (m_cliVersion > 2)
            ok(QStringLiteral("Version: %1.\r\nId: %2.").arg(m_paramVersion).arg(m_paramId));
        else
            known = false;
    } else if (takeArg(request, QStringLiteral("FS FILE CRC CHECK"), &arg) && splitNameValue(arg, &name, &value)) {
        if (m_files.contains(name) && qint32(unitVerifyCrc16(m_files.value(name))) == value.toInt())
            ok(QString());
        else
            fail(QStringLiteral("BAD_CRC"));
    } else if (takeArg(request, QStringLiteral("FS FILE GET"), &arg)) {
        out.answered = false;
        if (m_fileTransferHook)
            m_fileTransferHook(false, arg, m_files.value(arg));
    } else if (takeArg(request, QStringLiteral("FS FILE PUT"), &arg)) {
        m_uploadFolder = arg;
        if (m_fileTransferHook)
            m_fileTransferHook(true, arg, {});
        ok(QString());
    } else if (takeArg(request, QStringLiteral("FS FILE DELETE"), &arg)) {
        if (m_files.remove(arg))
            ok(QString());
        else
            fail(QStringLiteral("NOT_FOUND"));
    } else if (takeArg(request, QStringLiteral("FS FOLDER ENUM"), &arg) && arg.endsWith(QLatin1String(" f"))) {
        const QString text = listing(arg.chopped(2));
        // Turns an empty listing into a null text, so an empty folder answers just "NVR: OK.".
        ok(text.isEmpty() ? QString() : text);
    } else if (takeArg(request, QStringLiteral("FS FOLDER DELETE"), &arg)) {
        if (m_folders.remove(arg))
            ok(QString());
        else
            fail(QStringLiteral("NOT_FOUND"));
    } else if (takeArg(request, QStringLiteral("FS FOLDER CREATE"), &arg)) {
        m_folders.insert(arg);
        ok(QString());
    } else if (takeArg(request, QStringLiteral("PARAMETER GET"), &arg)) {
        if (m_params.contains(arg))
            ok(m_params.value(arg));
        else
            fail(QStringLiteral("NOT_FOUND"));
    } else if (takeArg(request, QStringLiteral("PARAMETER SET"), &arg) && splitParameter(arg, &name, &value)) {
        storeParameter(name, value);
        ok(QString());
    } else if (takeArg(request, QStringLiteral("PARAMETER CHECK"), &arg) && splitParameter(arg, &name, &value)) {
        if (m_params.contains(name) && m_params.value(name) == value)
            ok(QString());
        else
            fail(QStringLiteral("FALSE"));
    } else if (request == QLatin1String("PARAMETER SAVE")) {
        if (m_saveMode == eSaveMode::Silent) {
            out.answered = false;
        } else if (m_saveMode == eSaveMode::Fail) {
            fail(QStringLiteral("FAIL"));
        } else {
            saveParameters();
            ok(QString());
        }
    } else if (request == QLatin1String("GSM INFO GET")) {
        QString text = QStringLiteral("imei:%1,\r\n").arg(m_gsm.imei);
        text += m_gsm.slot1Ready ? QStringLiteral("SIM_SLOT_1: state: READY. iccid:%1.\r\n").arg(m_gsm.iccidSlot1)
                                 : QStringLiteral("SIM_SLOT_1: state: ABSENT.\r\n");
        text += eraSlotText(true);
        ok(text);
    } else if (takeArg(request, QStringLiteral("GSM SMS EXECUTE"), &arg)) {
        m_sms << arg;
        ok(m_smsAnswer);
    } else if (request == QLatin1String("BOARD TYPE_AND_VERSION GET")) {
        ok(m_boardTypeAndVersion);
    } else if (request == QLatin1String("BOARD RUN_STATE GET")) {
        ok(runStateNext());
    } else if (takeArg(request, QStringLiteral("BOARD RESET BOOT"), &arg)
               || takeArg(request, QStringLiteral("BOARD RESET FIRMWARE"), &arg)) {
        // takeArg serves here only to match the command as whole words; the full request is passed
        // on because answerReset records it for resets().
        out = answerReset(request, true);
    } else if (request == QLatin1String("ACCELEROMETER 3D_POSITION CALCULATE")) {
        ++m_positionCalcs;
        ok(QString());
    } else if (request == QLatin1String("ACCELEROMETER 3D_POSITION CLEAR")) {
        ok(QString());
    } else {
        known = false;
    }
    return out;
}

// A refused reset leaves the unit running; any other restarts it, whatever
// of its answer still gets out.
cUnitCli::sLine cUnitCli::answerReset(const QString& request, bool newDialect)
{
    sLine out;
    // Leaves before the command is recorded and m_resetPending is set, so a refused reset neither
    // restarts the unit nor shows up in resets().
    if (m_resetAnswer == eResetAnswer::Fail) {
        out.body = newDialect ? QByteArrayLiteral("NVR: FAIL.") : QByteArrayLiteral("ERROR. Restart refused.");
        return out;
    }
    m_resets << request;
    // Only marks the restart. restartDue collects the mark under the same lock, and handleLine
    // starts the restart once the answer is sent or queued.
    m_resetPending = true;
    const QByteArray full = newDialect ? kNvrOk.toLatin1() : QByteArrayLiteral("Restarting...");
    switch (m_resetAnswer) {
    case eResetAnswer::Silent:
        out.answered = false;
        break;
    case eResetAnswer::Cut:
        // Four characters give "NVR:" in the new dialect and "Rest" in the old one, with no line
        // end or prompt after them.
        out.body = full.left(4);
        out.cut = true;
        break;
    default:
        out.body = full;
        break;
    }
    return out;
}

void cUnitCli::storeParameter(const QString& name, const QString& value)
{
    // The working value changes in every case. Only a version 1 unit whose HELP lacks the save
    // command also writes the saved store, since the tool is offered no way to save there.
    m_params.insert(name, value);
    if (m_cliVersion == 1 && !m_helpListsSave)
        m_saved.insert(name, value);
}

void cUnitCli::saveParameters()
{
    ++m_saves;
    m_saved = m_params;
}

// Under the lock, once per answered request: whether the unit restarts
// after this answer.
bool cUnitCli::restartDue(const QString& request)
{
    bool byItself = false;
    // The first test stops the counter at zero. A count of 2 passes one request and fires on the
    // second; lines swallowed by silence or downtime do not get here and are not counted.
    if (m_restartAfter > 0 && --m_restartAfter == 0)
        byItself = true;
    if (!m_restartOn.isEmpty() && request.startsWith(m_restartOn)) {
        // Cleared on the first match, so the prefix causes one restart and not one for each later
        // match.
        m_restartOn.clear();
        byItself = true;
    }
    if (byItself)
        ++m_selfRestarts;
    // The exchange has to stand on the left: behind a true byItself it would be skipped, and the
    // leftover mark would restart the unit after the next request.
    return std::exchange(m_resetPending, false) || byItself;
}

// What was not saved is gone at once; the banner comes when the downtime
// (counted after the last answer got out) is over.
void cUnitCli::beginRestart(int answerDelayMs)
{
    int generation = 0;
    int wait = 0;
    {
        QMutexLocker lock(&m_mutex);
        // Set at once, even while a delayed answer is still waiting, so the unit is already deaf
        // during that delay.
        m_restarting = true;
        m_params = m_saved;
        m_runStateIndex = 0;
        m_pending.clear();
        // Each restart gets its own number. If finishRestart ends one early and another begins,
        // the first one's timer still fires, but its old number keeps it from cutting the second
        // short.
        generation = ++m_restartGeneration;
        // The downtime starts where the answer delay ends: with a delay of 50 ms and a downtime of
        // 200 ms, the banner comes 250 ms from now.
        wait = qMax(0, answerDelayMs) + m_restartDowntimeMs;
    }
    if (wait <= 0 || !m_timerHost) {
        endRestart(generation);
        return;
    }
    QTimer::singleShot(wait, m_timerHost.get(), [this, generation] { endRestart(generation); });
}

void cUnitCli::endRestart(int generation)
{
    {
        QMutexLocker lock(&m_mutex);
        // Reached from the timer, from finishRestart or directly; whichever comes first ends the
        // restart, and the others return here without a second banner.
        if (!m_restarting || generation != m_restartGeneration)
            return;
        m_restarting = false;
    }
    // Must stay outside the locked block, because bootBanner takes the lock itself.
    send(bootBanner());
}

QByteArray cUnitCli::bootBanner() const
{
    QMutexLocker lock(&m_mutex);
    return QByteArrayLiteral("\r\n[BOOT] ") + m_boardTypeAndVersion.toLatin1() + QByteArrayLiteral(" started\r\n")
        + kPrompt;
}

// The unit's own messages reach the CLI port whenever they happen, so one
// may stand anywhere in an answer, always as a whole line of its own.
void cUnitCli::addConsoleLine(const QString& request, sLine& out)
{
    // Expects the lock held. An empty prefix matches every request, and echo-only answers do not
    // use up the count.
    if (m_console.line.isEmpty() || m_console.left == 0 || !out.answered || !request.startsWith(m_console.prefix))
        return;
    // A negative count is left alone and so does not run out.
    if (m_console.left > 0)
        --m_console.left;
    ++m_console.printed;
    const QByteArray lineEnd = QByteArrayLiteral("\r\n");
    // This is -1 for a one-line answer, which sends AfterFirstLine to the last branch, behind the
    // answer. Measured before the body is changed.
    const int firstEnd = out.body.indexOf(lineEnd);
    if (m_console.at == eConsoleAt::AfterEcho) {
        out.body.prepend(m_console.line + lineEnd);
    } else if (m_console.at == eConsoleAt::AfterFirstLine && firstEnd >= 0) {
        // Inserted after the first line end, so "IDLE\r\nNVR: OK." becomes "IDLE", the console
        // line, then "NVR: OK.", each on its own line.
        out.body.insert(firstEnd + lineEnd.size(), m_console.line + lineEnd);
    } else {
        // Behind the answer's last line; the prompt then takes a line of its own.
        out.body += lineEnd + m_console.line;
        out.promptRight = false;
    }
}

QString cUnitCli::eraSlotText(bool newDialect)
{
    if (!m_gsm.slot2Present)
        return QString();
    bool ready = m_gsm.slot2Ready;
    // Every SIM query lowers the count, but only while slot 2 is present, because the return above
    // comes first. This counting is why the method is not const.
    if (m_simNotReady > 0) {
        --m_simNotReady;
        ready = false;
    }
    if (!ready)
        return QStringLiteral("SIM_SLOT_2: state: ABSENT.");
    if (!newDialect)
        return QStringLiteral("SIM_SLOT_2: state: READY. iccid:%1.").arg(m_gsm.iccidSlot2);
    return QStringLiteral("SIM_SLOT_2: state: READY. iccid:%1. Flag gprs: %2. Flag voice call: %3.")
        .arg(m_gsm.iccidSlot2, m_gsm.flagGprs, m_gsm.flagVoiceCall);
}

QString cUnitCli::troubleCodeList() const
{
    return m_troubleCodes.isEmpty() ? QStringLiteral("NO_FAILS") : m_troubleCodes.join(QStringLiteral(", "));
}

// The self-test and trouble-code commands of both dialects: the old
// dialect's forms answer "OK. ..." texts, the new ones end in "NVR:".
cUnitCli::sLine cUnitCli::answerSelfTest(const QString& request, bool& known)
{
    sLine out;
    known = true;
    const bool newDialect = m_cliVersion != 1;
    auto body = [&out](const QString& text) { out.body = text.toLatin1(); };
    // Returns true when the test is idle, and each poll uses up one step: after a start with two
    // polls set, the answers are RUNNING, RUNNING, IDLE.
    auto poll = [this]() {
        if (m_selfTestLeft > 0) {
            --m_selfTestLeft;
            return false;
        }
        return true;
    };
    if (request == QLatin1String("SELF_TEST_ENTER") && !newDialect) {
        ++m_selfTestStarts;
        // Reloaded on every start, so starting again during a run begins the count anew.
        m_selfTestLeft = m_selfTestPolls;
        body(QStringLiteral("OK."));
    } else if (request == QLatin1String("SELF_TEST START")) {
        ++m_selfTestStarts;
        m_selfTestLeft = m_selfTestPolls;
        body(newDialect ? kNvrOk : QStringLiteral("OK. Self test started."));
    } else if (request == QLatin1String("SELF_TEST STATE GET") && newDialect) {
        body((poll() ? QStringLiteral("IDLE\r\n") : QStringLiteral("RUNNING\r\n")) + kNvrOk);
    } else if (request == QLatin1String("SELF_TEST IS_IN_PROGRESS") && !newDialect) {
        body(poll() ? QStringLiteral("OK. IDLE.") : QStringLiteral("OK. RUNNING."));
    } else if (request == QLatin1String("SELF_TEST DTC GET CURRENT") || request == QLatin1String("SELF_TEST DTC GET STORED")) {
        if (newDialect)
            body(troubleCodeList() + QStringLiteral("\r\nNVR: %1.").arg(m_troubleStatus));
        else
            body(QStringLiteral("OK. CURRENT DTC: %1.").arg(troubleCodeList()));
    } else if (request == QLatin1String("ACCELEROMETER OVERTHROW_ANGLE GET")) {
        body(m_currentAngle + QStringLiteral("\r\n") + kNvrOk);
    } else {
        known = false;
    }
    return out;
}

// --- configuration ----------------------------------------------------------

void cUnitCli::setCliVersion(int version)
{
    QMutexLocker lock(&m_mutex);
    // 1 selects the old dialect and other numbers the new one. Stored parameters are not touched
    // by the switch.
    m_cliVersion = version;
}

void cUnitCli::setReportsVersion(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_reportsVersion = on;
}

void cUnitCli::setParameter(const QString& name, const QString& value)
{
    QMutexLocker lock(&m_mutex);
    // Writes both stores, so a value set up by a test survives a restart, unlike a "PARAMETER SET"
    // that was not followed by a save.
    m_params.insert(name, value);
    m_saved.insert(name, value);
}

QString cUnitCli::parameter(const QString& name) const
{
    QMutexLocker lock(&m_mutex);
    // An unknown name gives an empty text, the same as a parameter stored empty; parameters()
    // tells them apart.
    return m_params.value(name);
}

int cUnitCli::saveCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_saves;
}

void cUnitCli::setParameterVersion(unsigned version, unsigned id)
{
    QMutexLocker lock(&m_mutex);
    m_paramVersion = version;
    m_paramId = id;
}

void cUnitCli::setBoardTypeAndVersion(const QString& text)
{
    QMutexLocker lock(&m_mutex);
    m_boardTypeAndVersion = text;
}

void cUnitCli::setRunStates(const QStringList& states)
{
    QMutexLocker lock(&m_mutex);
    m_runStates = states;
    // Without this, a new list would start at the position reached in the old one.
    m_runStateIndex = 0;
}

void cUnitCli::setRunMode(const QString& mode)
{
    QMutexLocker lock(&m_mutex);
    m_runMode = mode;
}

void cUnitCli::setRunModeSource(RunModeSource source)
{
    QMutexLocker lock(&m_mutex);
    m_runModeSource = std::move(source);
}

void cUnitCli::setGsm(const sUnitGsm& gsm)
{
    QMutexLocker lock(&m_mutex);
    m_gsm = gsm;
}

void cUnitCli::setSmsAnswer(const QString& text)
{
    QMutexLocker lock(&m_mutex);
    m_smsAnswer = text;
}

QStringList cUnitCli::smsTexts() const
{
    QMutexLocker lock(&m_mutex);
    return m_sms;
}

void cUnitCli::setSessionPath(const QString& path)
{
    QMutexLocker lock(&m_mutex);
    m_sessionPath = path;
}

void cUnitCli::addFile(const QString& path, const QByteArray& data)
{
    QMutexLocker lock(&m_mutex);
    // Replaces a file already at that path. The parent folder is not added, yet listing still
    // shows the file, since it goes by the path alone.
    m_files.insert(path, data);
}

bool cUnitCli::hasFile(const QString& path) const
{
    QMutexLocker lock(&m_mutex);
    return m_files.contains(path);
}

void cUnitCli::addFolder(const QString& path)
{
    QMutexLocker lock(&m_mutex);
    m_folders.insert(path);
}

bool cUnitCli::hasFolder(const QString& path) const
{
    QMutexLocker lock(&m_mutex);
    return m_folders.contains(path);
}

QString cUnitCli::uploadFolder() const
{
    QMutexLocker lock(&m_mutex);
    return m_uploadFolder;
}

void cUnitCli::setFileTransferHook(FileTransferHook hook)
{
    QMutexLocker lock(&m_mutex);
    m_fileTransferHook = std::move(hook);
}

QStringList cUnitCli::resets() const
{
    QMutexLocker lock(&m_mutex);
    return m_resets;
}

int cUnitCli::positionCalculations() const
{
    QMutexLocker lock(&m_mutex);
    return m_positionCalcs;
}

QMap<QString, QString> cUnitCli::parameters() const
{
    QMutexLocker lock(&m_mutex);
    return m_params;
}

QMap<QString, QByteArray> cUnitCli::files() const
{
    QMutexLocker lock(&m_mutex);
    return m_files;
}

void cUnitCli::setSelfTestPolls(int polls)
{
    QMutexLocker lock(&m_mutex);
    // Taken over at the next start; a test already running keeps its remaining count.
    m_selfTestPolls = polls;
}

int cUnitCli::selfTestStarts() const
{
    QMutexLocker lock(&m_mutex);
    return m_selfTestStarts;
}

void cUnitCli::setTroubleCodes(const QStringList& codes, const QString& status)
{
    QMutexLocker lock(&m_mutex);
    m_troubleCodes = codes;
    m_troubleStatus = status;
}

void cUnitCli::setSimNotReadyPolls(int polls)
{
    QMutexLocker lock(&m_mutex);
    m_simNotReady = polls;
}

void cUnitCli::setHelpListsSave(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_helpListsSave = on;
}

void cUnitCli::setSaveMode(eSaveMode mode)
{
    QMutexLocker lock(&m_mutex);
    m_saveMode = mode;
}

void cUnitCli::setResetAnswer(eResetAnswer mode)
{
    QMutexLocker lock(&m_mutex);
    m_resetAnswer = mode;
}

void cUnitCli::setCurrentAngle(const QString& degrees)
{
    QMutexLocker lock(&m_mutex);
    m_currentAngle = degrees;
}

void cUnitCli::restartAfterRequests(int count)
{
    QMutexLocker lock(&m_mutex);
    // Replaces what was left of an earlier count. Negative numbers become 0, which restartDue
    // treats as switched off.
    m_restartAfter = qMax(0, count);
}

void cUnitCli::restartAfterRequest(const QString& prefix)
{
    QMutexLocker lock(&m_mutex);
    m_restartOn = prefix;
}

void cUnitCli::setRestartDowntime(int ms)
{
    QMutexLocker lock(&m_mutex);
    // Read when a restart begins, so a change during the downtime does not move the banner already
    // scheduled.
    m_restartDowntimeMs = qMax(0, ms);
}

// The banner goes out on the transport's thread, after what it has queued.
void cUnitCli::finishRestart()
{
    int generation = 0;
    {
        QMutexLocker lock(&m_mutex);
        // Remembers which restart is meant, so if that one has ended by the time the queued call
        // runs, a newer one is not cut short. With no restart going on, endRestart returns without
        // a banner.
        generation = m_restartGeneration;
    }
    // The host exists from the first data on. Without it no request has been handled, so there is
    // no restart to end.
    if (QObject* host = m_timerHost.get())
        QMetaObject::invokeMethod(host, [this, generation] { endRestart(generation); }, Qt::QueuedConnection);
}

bool cUnitCli::isRestarting() const
{
    QMutexLocker lock(&m_mutex);
    return m_restarting;
}

int cUnitCli::selfRestarts() const
{
    QMutexLocker lock(&m_mutex);
    return m_selfRestarts;
}

QMap<QString, QString> cUnitCli::savedParameters() const
{
    QMutexLocker lock(&m_mutex);
    return m_saved;
}

void cUnitCli::setAnswerDelay(int ms)
{
    QMutexLocker lock(&m_mutex);
    m_delayMs = ms;
}

void cUnitCli::setSilent(int count)
{
    QMutexLocker lock(&m_mutex);
    m_silent = count;
}

void cUnitCli::setUnknownFor(const QString& prefix, int count)
{
    QMutexLocker lock(&m_mutex);
    m_unknownFor.insert(prefix, count);
}

void cUnitCli::setCliEntryIgnored(int count)
{
    QMutexLocker lock(&m_mutex);
    m_cliIgnored = count;
}

void cUnitCli::setRawAnswer(const QString& request, const QByteArray& body)
{
    QMutexLocker lock(&m_mutex);
    // Stays in force for each later request with exactly this text; setting it again replaces the
    // body.
    m_raw.insert(request, body);
}

void cUnitCli::setConsoleLine(const QString& line, eConsoleAt at, const QString& prefix, int count)
{
    QMutexLocker lock(&m_mutex);
    m_console.line = line.toLatin1();
    m_console.at = at;
    m_console.prefix = prefix;
    // The printed count is not reset here, so consoleLinesPrinted adds up over all lines set so
    // far.
    m_console.left = count;
}

int cUnitCli::consoleLinesPrinted() const
{
    QMutexLocker lock(&m_mutex);
    return m_console.printed;
}

void cUnitCli::setRequestHook(RequestHook hook)
{
    QMutexLocker lock(&m_mutex);
    m_requestHook = std::move(hook);
}

QStringList cUnitCli::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

QByteArray cUnitCli::received() const
{
    QMutexLocker lock(&m_mutex);
    // Holds everything that arrived, line ends and swallowed requests included, since onData
    // appends before it splits.
    return m_received;
}

void cUnitCli::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
    // Clears both records but not m_pending, so a request that has half arrived is still completed
    // and answered.
    m_received.clear();
}

} // namespace sim
