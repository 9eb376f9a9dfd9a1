// The sound test with the operator: the unit's own sound self-test, started
// by a CLI command (or a session change over CAN), ended by the operator's
// verdict or by the unit reporting itself idle.
#include "process/process.h"

#include "devicelib/answer_lines.h"
#include "devicelib/device_commands.h"
#include "process/process_fail.h"

#include <QDebug>
#include <QElapsedTimer>

bool cProcess::soundTest(sPass& pass, bool testOnly)
{
    const uchar startedProgress = testOnly ? 95 : 50;
    const uchar overProgress = testOnly ? 97 : 55;
    const uchar switchedProgress = testOnly ? 98 : 56;
    if (!testOnly) {
        qDebug() << "Sound test is" << (m_runSoundTest ? "ENABLED" : "DISABLED") << "by settings";
        if (!m_needSoundTest) {
            qDebug() << "Sound test is DISABLED by command line arguments";
            return true;
        }
        if (!m_runSoundTest)
            return true;
    }
    const bool usbOld = isUsb() && pass.isOldParams;
    const bool autoStart = m_autoStartSoundTest;
    const bool askFlag = testOnly ? usbOld : (usbOld ? true : !autoStart);
    qDebug() << "USB =" << isUsb() << "isOldParams =" << pass.isOldParams << "m_autoStartSoundTest =" << autoStart;
    qDebug() << "askFlag =" << askFlag << "m_runType =" << m_runType;
    // Answers given before this question belong to no wait of this test.
    m_soundMutex.drain();
    emit ask(m_runType, askFlag);
    if (!autoStart && !m_soundMutex.wait(this))
        return RUN_FAIL(pass, 3, 4, QStringLiteral("Process stopped"));

    QString error;
    if (!switchSession(error))
        return RUN_FAIL(pass, 3, 3, error);
    headline(QStringLiteral("Starting sound test"));
    if (isUsb()) {
        const QString command = pass.isOldParams ? QStringLiteral("SELF_TEST_ENTER") : QStringLiteral("SELF_TEST START");
        const devicelib::sStringAnswer answer =
            devicelib::makeCliCommand(command, pass.record, pass.iface, m_ctx, 15000, -1);
        QString expected = QStringLiteral("NVR: OK.");
        if (pass.cliVersion < 2)
            expected = pass.isOldParams ? QStringLiteral("OK.") : QStringLiteral("OK. Self test started.");
        if (answer.ok)
            qDebug() << "cmd answer:" << answer.text;
        if (!answer.ok || !answer.text.contains(expected)) {
            emit soundTestStarted(false);
            return RUN_FAIL(pass, 3, 4, QStringLiteral("Failed to start sound test"));
        }
    } else if (!startSoundTestCan()) {
        emit soundTestStarted(false);
        return RUN_FAIL(pass, 3, 4, QStringLiteral("Failed to start sound test"));
    }
    qDebug() << "Sound test started";
    m_soundOk.exchange(true);
    // The verdict must be given after this start: drop anything earlier.
    const bool operatorEnds = !autoStart || usbOld;
    if (operatorEnds)
        m_soundMutex.drain();
    emit soundTestStarted(true);
    emit progress(startedProgress);

    if (autoStart && !usbOld) {
        if (!pause(15000, pass, 3))
            return false;
        QElapsedTimer timer;
        timer.start();
        const qint64 limit = m_clock.scaled(500000);
        if (isUsb())
            qDebug() << "Checking for sound test finish";
        while (timer.elapsed() < limit) {
            if (!pause(1000, pass, 3))
                return false;
            if (!isUsb()) {
                if (soundTestIdleCan()) {
                    qDebug() << "Sound test finished!";
                    break;
                }
                continue;
            }
            const QString poll =
                pass.cliVersion >= 2 ? QStringLiteral("SELF_TEST STATE GET") : QStringLiteral("SELF_TEST IS_IN_PROGRESS");
            const devicelib::sStringAnswer answer =
                devicelib::makeCliCommand(poll, pass.record, pass.iface, m_ctx, 15000, -1);
            if (!answer.ok) {
                // A poll the port would not take is a unit that is gone, not
                // a busy one: waiting out the limit would only pass the loss
                // on to the next step as a fault of its own.
                if (answer.portRefused)
                    return RUN_FAIL(pass, 3, 4, QStringLiteral("Device lost during sound test"));
                qDebug() << "CLI CMD error";
                continue;
            }
            qDebug() << "cmd answer:" << answer.text;
            QString state = answer.text;
            bool oneLine = devicelib::isOneLine(state);
            if (pass.cliVersion >= 2) {
                QString status;
                if (!devicelib::checkNewCLIValue(answer.text, status, state, oneLine)) {
                    qDebug() << "Failed to check CLI answer";
                    continue;
                }
            }
            // A console line of the unit inside the answer may stand where
            // the state stands, or hold the word itself ("[AUDIO] IDLE"):
            // such an answer tells nothing, and the wait goes on.
            if (!oneLine) {
                qDebug() << "Sound test state of more than one line, not taken";
                continue;
            }
            const bool idle = pass.cliVersion >= 2 ? state.contains(QLatin1String("IDLE"))
                                                   : state.startsWith(QLatin1String("OK. IDLE."));
            if (idle) {
                qDebug() << "Sound test finished!";
                break;
            }
        }
    } else {
        if (autoStart && !pause(15000, pass, 3))
            return false;
        bool verdict = false;
        if (!m_soundMutex.wait(this, &verdict))
            return RUN_FAIL(pass, 3, 4, QStringLiteral("Process stopped"));
        // The verdict that gave the permit, not one given after it.
        m_soundOk = verdict;
        if (!m_soundOk)
            return RUN_FAIL(pass, 3, 4, QStringLiteral("Sound test error"));
    }
    emit progress(overProgress);
    if (!switchSession(error))
        return RUN_FAIL(pass, 4, 3, error);
    emit progress(switchedProgress);
    return true;
}
