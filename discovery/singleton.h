#pragma once
// One process-wide object of a class, reached through a guarded pointer.
//
// The object is always built on the application's main thread, whichever
// thread asks first: a thread without an event loop could not run the
// object's timer and queued slots. A caller on another thread hands the
// creation over to the main thread and waits for it; it never holds the
// guard meanwhile, so a main thread that waits for the guard cannot
// deadlock with it. The one guard serialises creation, destroy()'s hand-off
// of the pointer and the class's guarded lookups: once destroy() has taken
// the pointer, no guarded lookup reaches the old object.
#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

template <class T>
class cSingletonT {
public:
    virtual ~cSingletonT() = default;

    // The object, created on first use (and again after destroy()). The
    // pointer is unguarded once returned: a caller on another thread that
    // may race destroy() uses the class's guarded lookups instead.
    static T* instance()
    {
        for (;;) {
            {
                QMutexLocker lock(&guard());
                if (s_instance)
                    return s_instance;
                if (onMainThread()) {
                    s_instance = new T;
                    return s_instance;
                }
            }
            createOnMainThread();
        }
    }

    // Deletes the object and resets the pointer; the next instance() makes
    // a new one. Waits for a guarded lookup in progress. The object is
    // deleted after the guard is released: its destructor may handle the
    // main thread's events while it waits for its threads, and one of them
    // may be a hand-over or a lookup that needs the guard.
    static void destroy()
    {
        T* old = nullptr;
        {
            QMutexLocker lock(&guard());
            old = s_instance;
            s_instance = nullptr;
        }
        delete old;
    }

    static QMutex& guard()
    {
        static QMutex mutex;
        return mutex;
    }

protected:
    // The object while the guard is held (null when there is none).
    static T* instanceLocked() { return s_instance; }

private:
    static bool onMainThread()
    {
        const QCoreApplication* app = QCoreApplication::instance();
        return !app || QThread::currentThread() == app->thread();
    }

    static void createOnMainThread()
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                QMutexLocker lock(&guard());
                if (!s_instance)
                    s_instance = new T;
            },
            Qt::BlockingQueuedConnection);
    }

    static T* s_instance;
};

template <class T>
T* cSingletonT<T>::s_instance = nullptr;
