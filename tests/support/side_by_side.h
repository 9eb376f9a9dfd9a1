#pragma once
// Stress tests that run the same cases on many objects at once, each on a
// thread of its own: the workers note the cases that failed (by object,
// round and name) and the test judges the whole list at the end, so one
// hung case is named instead of hiding behind the others.
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zantor::test {

class CaseFailures {
public:
    void add(const QString& what)
    {
        QMutexLocker lock(&m_mutex);
        m_cases << what;
    }
    // "<object>, round <round>: <what>"
    void add(const QString& object, int round, const char* what)
    {
        add(QStringLiteral("%1, round %2: %3").arg(object).arg(round).arg(QLatin1String(what)));
    }
    QStringList cases() const
    {
        QMutexLocker lock(&m_mutex);
        return m_cases;
    }
    // One line for a failure message.
    std::string text() const { return cases().join(QStringLiteral("; ")).toStdString(); }

private:
    mutable QMutex m_mutex;
    QStringList m_cases;
};

// Runs work(0) .. work(n - 1) at the same time and waits for all of them.
inline void runSideBySide(int n, const std::function<void(int)>& work)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&work, i] { work(i); });
    for (std::thread& thread : threads)
        thread.join();
}

// Busy for a little while, so that the next call lands anywhere in the
// other threads' rounds rather than where a sleep's granularity puts it.
inline void spinFor(std::chrono::microseconds span)
{
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
    }
}

} // namespace zantor::test
