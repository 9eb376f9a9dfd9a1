/*
 * Keeps byte blobs under numeric ids in a named context and offers them through plain functions
 * that take a context pointer. Data is copied on the way in and on the way out, so a caller never
 * holds a pointer into the store. One mutex per context guards its store, and a separate global
 * mutex guards the counters that make context names unique. The plain functions turn a null
 * context and any exception into a result of 0.
 */
#include "plugman/context.h"

#include <QDebug>
#include <QMutexLocker>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "runtime/log_prefix.h"

namespace {

// Numbers issued per base name; never shrinks, so a number is never reused.
QMutex& counterMutex()
{
    static QMutex mutex;
    return mutex;
}

QHash<QString, int>& counterTable()
{
    // The caller must hold counterMutex for as long as it uses this reference.
    static QHash<QString, int> table;
    return table;
}

int nextNumber(const QString& baseName)
{
    // The lock spans reading and writing, so two threads cannot draw the same number. The first
    // context of a base name gets 1, the next one 2.
    QMutexLocker locker(&counterMutex());
    QHash<QString, int>& table = counterTable();
    const int number = table.value(baseName, 0) + 1;
    table.insert(baseName, number);
    return number;
}

const char* const kContextApiError = "Critical error in a context API";

} // namespace

cContext::cBlob::cBlob(const void* src, quint32 size)
{
    // A null source or a size of 0 makes an empty blob without allocating.
    if (src && size) {
        m_data = std::malloc(size);
        if (!m_data)
            throw std::bad_alloc();
        std::memcpy(m_data, src, size);
        m_size = size;
    }
}

cContext::cBlob::cBlob(const cBlob& other) : cBlob(other.m_data, other.m_size) {}

cContext::cBlob& cContext::cBlob::operator=(const cBlob& other)
{
    if (this != &other) {
        // The copy is made before the target is touched, so running out of memory leaves the old
        // contents intact.
        cBlob copy(other);
        *this = std::move(copy);
    }
    return *this;
}

cContext::cBlob::cBlob(cBlob&& other) noexcept : m_data(other.m_data), m_size(other.m_size)
{
    // The source must give up the pointer, or both destructors would free the same memory.
    other.m_data = nullptr;
    other.m_size = 0;
}

cContext::cBlob& cContext::cBlob::operator=(cBlob&& other) noexcept
{
    if (this != &other) {
        std::free(m_data);
        m_data = other.m_data;
        m_size = other.m_size;
        other.m_data = nullptr;
        other.m_size = 0;
    }
    return *this;
}

cContext::cBlob::~cBlob()
{
    std::free(m_data);
}

// The first context with base name "flash" is called "ctx__flash__1". Both parts are filled in by
// one arg call, so a "%2" inside the base name is not replaced.
cContext::cContext(const QString& baseName)
    : m_name(QStringLiteral("ctx__%1__%2").arg(baseName, QString::number(nextNumber(baseName))))
{
    qDebug() << "Context" << m_name << "created";
}

cContext::~cContext()
{
    clear();
    qDebug() << "Context" << m_name << "deleted";
}

void cContext::clear()
{
    QHash<unsigned int, cBlob> old;
    {
        QMutexLocker locker(&m_storeMutex);
        // The swap keeps the time under the mutex short, however many blobs there are.
        old.swap(m_store);
    }
    // The blobs of the old store are freed here, outside the mutex.
}

bool cContext::get_data_size(unsigned int id, unsigned int* size)
{
    if (!size)
        return false;
    QMutexLocker locker(&m_storeMutex);
    // An empty blob is found and gives size 0 with true, although get_data returns false for it.
    const auto it = m_store.constFind(id);
    if (it == m_store.constEnd())
        return false;
    *size = it->size();
    return true;
}

bool cContext::get_data(unsigned int id, void* dst, unsigned int dst_size)
{
    if (!dst || dst_size == 0)
        return false;
    QMutexLocker locker(&m_storeMutex);
    const auto it = m_store.constFind(id);
    if (it == m_store.constEnd() || !it->data())
        return false;
    // Copies the smaller of both sizes: 10 stored bytes read into 4 give the first 4 and still
    // true, so ask get_data_size first to notice a cut. The lock is still held because another
    // thread could replace the blob.
    std::memcpy(dst, it->data(), qMin<quint32>(it->size(), dst_size));
    return true;
}

bool cContext::set_data(unsigned int id, const void* src, unsigned int size)
{
    try {
        // The copy is made before locking, so allocating and copying a large block does not hold
        // up other threads.
        cBlob blob(src, size);
        QMutexLocker locker(&m_storeMutex);
        // insert() replaces an existing entry; if the hash cannot grow the
        // exception leaves the store as it was and the copy is freed.
        m_store[id] = std::move(blob);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

QString cContext::name() const
{
    return m_name;
}

rt_bool_t ctx_get_data_size(rt_ctx_t ctx, unsigned int id, unsigned int* size)
{
    if (!ctx)
        return 0;
    try {
        return ctx->get_data_size(id, size) ? RT_TRUE : 0;
    } catch (...) {
        // Nothing may be thrown past this function into a plug-in calling through a C interface,
        // so exceptions are logged and become 0.
        qCritical() << RT_LOG_PREFIX << kContextApiError;
        return 0;
    }
}

rt_bool_t ctx_get_data(rt_ctx_t ctx, unsigned int id, void* dst, unsigned int dst_size)
{
    if (!ctx)
        return 0;
    try {
        return ctx->get_data(id, dst, dst_size) ? RT_TRUE : 0;
    } catch (...) {
        qCritical() << RT_LOG_PREFIX << kContextApiError;
        return 0;
    }
}

rt_bool_t ctx_set_data(rt_ctx_t ctx, unsigned int id, const void* src, unsigned int size)
{
    if (!ctx)
        return 0;
    try {
        return ctx->set_data(id, src, size) ? RT_TRUE : 0;
    } catch (...) {
        qCritical() << RT_LOG_PREFIX << kContextApiError;
        return 0;
    }
}

rt_bool_t ctx_clear(rt_ctx_t ctx)
{
    if (!ctx)
        return 0;
    try {
        // Removes the entries but not the context, which keeps its name and can be filled again.
        ctx->clear();
        return RT_TRUE;
    } catch (...) {
        qCritical() << RT_LOG_PREFIX << kContextApiError;
        return 0;
    }
}
