#pragma once
// Workers held past their stop, and letting them go, for tests of owners
// whose worker thread overruns its stop limit.
//
// LogGate holds a worker inside a log call: any thread but the one that made the
// gate that logs a message containing the gate's text stays in the message
// handler until the test releases it (a worker that overruns its stop the
// way a thread stuck in the log pipeline does). The message still reaches
// the handler installed before the gate (a LogCapture made earlier sees
// it). One gate at a time; releasing it, or its end, lets every held
// thread go on.
#include "tests/support/log_capture.h"

#include <QCoreApplication>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace zantor::test {

class LogGate {
public:
    explicit LogGate(const QString& text)
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().text = text;
        state().owner = QThread::currentThread();
        state().held = 0;
        state().released = false;
        state().previous = qInstallMessageHandler(&LogGate::handler);
    }
    ~LogGate()
    {
        release();
        qInstallMessageHandler(state().previous);
    }
    LogGate(const LogGate&) = delete;
    LogGate& operator=(const LogGate&) = delete;

    // How many threads have been held so far.
    int held() const
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        return state().held;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().released = true;
        state().changed.notify_all();
    }

private:
    struct sState {
        std::mutex mutex;
        std::condition_variable changed;
        QString text;
        QThread* owner = nullptr;
        int held = 0;
        bool released = true;
        QtMessageHandler previous = nullptr;
    };
    // Outlives every gate: a thread still leaving the handler never meets a
    // gate that is gone.
    static sState& state()
    {
        static sState s;
        return s;
    }

    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        sState& s = state();
        QtMessageHandler previous = nullptr;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            previous = s.previous;
        }
        if (previous)
            previous(type, context, message);
        std::unique_lock<std::mutex> lock(s.mutex);
        if (s.released || QThread::currentThread() == s.owner || !message.contains(s.text))
            return;
        ++s.held;
        s.changed.wait(lock, [&] { return s.released; });
    }
};

// Runs `action` on a thread of its own once the log holds `text`, or after
// `timeoutMs` at the latest (so that a fault shows as a failure, not a
// hang); join the thread returned.
inline std::thread actOnceLogged(const LogCapture& log, const QString& text, std::function<void()> action,
                                 int timeoutMs = 20000)
{
    return std::thread([&log, text, action, timeoutMs] {
        for (int waited = 0; waited < timeoutMs && !log.contains(text); waited += 10)
            QThread::msleep(10);
        action();
    });
}

// Waits until an object handed to deleteLater is gone, delivering the
// deferred deletions (outside an event loop nothing else does).
template <typename T>
bool waitUntilDeleted(const QPointer<T>& object, int timeoutMs = 20000)
{
    for (int waited = 0; waited < timeoutMs && !object.isNull(); waited += 10) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!object.isNull())
            QThread::msleep(10);
    }
    return object.isNull();
}

} // namespace zantor::test
