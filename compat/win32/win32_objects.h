#pragma once
// The objects behind the handles of the Win32 stand-in: a table that hands
// out handle numbers and keeps the objects alive while a call uses them,
// and the event object. Internal to compat/win32.
#include "compat/win32/windows_comm.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace compat::win32 {

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Called once when the last handle to the object is closed.
    virtual void close() {}
};

class Event : public KernelObject {
public:
    Event(bool manualReset, bool initialState) : m_manualReset(manualReset), m_signalled(initialState) {}

    void set();
    void reset();
    // True when the event was (or became) signalled within `ms`
    // (INFINITE waits without limit).
    bool wait(DWORD ms);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const bool m_manualReset;
    bool m_signalled;
};

HANDLE registerObject(std::shared_ptr<KernelObject> object);
// The object of a live handle, or null.
std::shared_ptr<KernelObject> lookupObject(HANDLE handle);
// Takes the handle out of the table; null when it was not live.
std::shared_ptr<KernelObject> unregisterObject(HANDLE handle);

template <class T>
std::shared_ptr<T> lookup(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(lookupObject(handle));
}

} // namespace compat::win32
