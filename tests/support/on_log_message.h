#pragma once
// Calls `action` on the thread that logs a message containing `text`,
// before the message goes on to the earlier handler: a test can act at an
// exact point of code that runs on another thread.
#include <QString>
#include <QtGlobal>

#include <functional>
#include <utility>

namespace zantor::test {

class OnLogMessage {
public:
    OnLogMessage(const QString& text, std::function<void()> action)
    {
        s_text = text;
        s_action = std::move(action);
        s_previous = qInstallMessageHandler(&OnLogMessage::handler);
    }
    ~OnLogMessage()
    {
        qInstallMessageHandler(s_previous);
        s_action = nullptr;
    }
    OnLogMessage(const OnLogMessage&) = delete;
    OnLogMessage& operator=(const OnLogMessage&) = delete;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (s_action && message.contains(s_text))
            s_action();
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline QString s_text;
    static inline std::function<void()> s_action;
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace zantor::test
