/*
 * Keeps kernel objects behind handle numbers in one process-wide table and builds the Win32 event
 * calls on it. A call looks its handle up under the table's lock, drops that lock, then works on
 * the object under the object's own mutex, so a blocked wait holds up neither the table nor other
 * events. CloseHandle removes the entry first and calls close() on the object afterwards.
 */
#include "compat/win32/win32_objects.h"

#include <chrono>
#include <unordered_map>

namespace compat::win32 {

namespace {

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    // Handle numbers are multiples of 4 as on the target and never reused.
    std::uintptr_t next = 0x100;
};

HandleTable& table()
{
    static HandleTable* instance = new HandleTable; // outlives every static user
    return *instance;
}

} // namespace

void Event::set()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signalled = true;
    // Wakes all waiters; for an auto-reset event the first one to retake the mutex clears the
    // flag, and the rest go back to waiting.
    m_changed.notify_all();
}

void Event::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signalled = false;
}

bool Event::wait(DWORD ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // INFINITE is 0xFFFFFFFF, which wait_for would take as a finite wait of about 49.7 days, so it
    // needs its own branch. An event already signalled passes at once, even with ms 0.
    if (ms == INFINITE)
        m_changed.wait(lock, [this] { return m_signalled; });
    else if (!m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_signalled; }))
        return false;
    // Still under the lock that saw the signal, so one set() cannot release two waiters of an
    // auto-reset event.
    if (!m_manualReset)
        m_signalled = false;
    return true;
}

HANDLE registerObject(std::shared_ptr<KernelObject> object)
{
    HandleTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const std::uintptr_t value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> lookupObject(HANDLE handle)
{
    HandleTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> unregisterObject(HANDLE handle)
{
    HandleTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.objects.end())
        return nullptr;
    // The reference moves to the caller, so if it is the last one the object is destroyed after
    // the table's lock is released.
    std::shared_ptr<KernelObject> object = std::move(it->second);
    t.objects.erase(it);
    return object;
}

} // namespace compat::win32

using namespace compat::win32;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    if (name) {
        // Named events are shared between processes on the target; nothing
        // here needs them.
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return registerObject(std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE handle)
{
    // The shared_ptr keeps the event alive through the wait even if another thread closes the
    // handle meanwhile. A live handle to another kind of object fails the cast and is reported as
    // invalid too.
    const auto event = lookup<Event>(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->set();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle)
{
    const auto event = lookup<Event>(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    const auto event = lookup<Event>(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return event->wait(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL CloseHandle(HANDLE handle)
{
    // When two threads close the same handle, one gets the object and the other gets null, so
    // close() runs once.
    const auto object = unregisterObject(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->close();
    return TRUE;
}
