#pragma once
// Call contexts: the object behind rt_ctx_t. A context names its caller in
// log lines ("ctx__<base>__<n>", numbered per base name) and keeps a small
// private store of byte blocks by numeric id, guarded by its own mutex so a
// plug-in may use one context from several threads.
#include <QHash>
#include <QMutex>
#include <QString>

#include "plugman/rt_plugin_api.h"

class iContext {
public:
    virtual ~iContext() = default;
    virtual void clear() = 0;
    virtual bool get_data_size(unsigned int id, unsigned int* size) = 0;
    virtual bool get_data(unsigned int id, void* dst, unsigned int dst_size) = 0;
    virtual bool set_data(unsigned int id, const void* src, unsigned int size) = 0;
};

class cContext : public iContext {
public:
    explicit cContext(const QString& baseName);
    ~cContext() override;
    cContext(const cContext&) = delete;
    cContext& operator=(const cContext&) = delete;

    void clear() override;
    bool get_data_size(unsigned int id, unsigned int* size) override;
    bool get_data(unsigned int id, void* dst, unsigned int dst_size) override;
    bool set_data(unsigned int id, const void* src, unsigned int size) override;

    QString name() const;

private:
    // A private heap copy of stored bytes; copying a blob copies the bytes.
    class cBlob {
    public:
        cBlob() = default;
        cBlob(const void* src, quint32 size);
        cBlob(const cBlob& other);
        cBlob& operator=(const cBlob& other);
        cBlob(cBlob&& other) noexcept;
        cBlob& operator=(cBlob&& other) noexcept;
        ~cBlob();
        const void* data() const { return m_data; }
        quint32 size() const { return m_size; }

    private:
        void* m_data = nullptr;
        quint32 m_size = 0;
    };

    QHash<unsigned int, cBlob> m_store;
    QMutex m_storeMutex;
    QString m_name;
};

// The context table's flat entries: a null handle gives false at once; an
// exception is caught, logged ("Critical error in a context API") and gives
// false.
rt_bool_t ctx_get_data_size(rt_ctx_t ctx, unsigned int id, unsigned int* size);
rt_bool_t ctx_get_data(rt_ctx_t ctx, unsigned int id, void* dst, unsigned int dst_size);
rt_bool_t ctx_set_data(rt_ctx_t ctx, unsigned int id, const void* src, unsigned int size);
rt_bool_t ctx_clear(rt_ctx_t ctx);
