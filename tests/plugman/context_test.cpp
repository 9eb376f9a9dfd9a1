// Call contexts: naming per base name (also under concurrency), the private
// store and the flat entries of the context table.
#include <gtest/gtest.h>

#include <QSet>
#include <QThread>
#include <QUuid>
#include <memory>
#include <vector>

#include "plugman/context.h"
#include "tests/support/log_capture.h"

namespace {

// A base name no other test uses, so numbering starts at 1.
QString freshBase()
{
    // The Id128 form is plain hex digits without braces or dashes, so the base name stays a simple
    // word.
    return QStringLiteral("base_") + QUuid::createUuid().toString(QUuid::Id128);
}

} // namespace

// Numbers are counted up per base name and do not depend on which contexts are still alive: the
// first context is destroyed before the third is made, and the third still gets 3, not 1. A
// different base starts at 1 again.
TEST(Context, NamesCountPerBaseNameAndNeverReuseNumbers)
{
    const QString base = freshBase();
    auto first = std::make_unique<cContext>(base);
    auto second = std::make_unique<cContext>(base);
    EXPECT_EQ(first->name(), QStringLiteral("ctx__%1__1").arg(base));
    EXPECT_EQ(second->name(), QStringLiteral("ctx__%1__2").arg(base));
    first.reset();
    cContext third(base);
    EXPECT_EQ(third.name(), QStringLiteral("ctx__%1__3").arg(base));
    const QString other = freshBase();
    cContext another(other);
    EXPECT_EQ(another.name(), QStringLiteral("ctx__%1__1").arg(other));
}

TEST(Context, ConcurrentCreationGivesDistinctNames)
{
    const QString base = freshBase();
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    // The vector has its full size before a thread starts, and each thread appends only to its own
    // list, so the lists need no lock.
    std::vector<QStringList> names(kThreads);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // threads run.
        threads.emplace_back(QThread::create([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                cContext ctx(base);
                names[static_cast<size_t>(t)] << ctx.name();
            }
        }));
        threads.back()->start();
    }
    // The lists may be read only after every thread has ended.
    for (auto& thread : threads)
        ASSERT_TRUE(thread->wait(60000));
    QSet<QString> all;
    for (const QStringList& list : names)
        for (const QString& n : list)
            all.insert(n);
    // A name given out twice would shrink the set below 4 * 50 = 200. The loop after it shows that
    // the numbers are exactly 1 to 200, with no gaps.
    ASSERT_EQ(all.size(), kThreads * kPerThread);
    for (int i = 1; i <= kThreads * kPerThread; ++i)
        EXPECT_TRUE(all.contains(QStringLiteral("ctx__%1__%2").arg(base).arg(i)));
}

// The inner scope destroys the context before the log is checked, so both messages are there. The
// deletion must be logged exactly once.
TEST(Context, LogsCreationAndDeletionWithQuotedName)
{
    zantor::test::LogCapture log;
    const QString base = freshBase();
    {
        cContext ctx(base);
    }
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("Context \"ctx__%1__1\" created").arg(base)));
    EXPECT_EQ(log.count(QStringLiteral("Context \"ctx__%1__1\" deleted").arg(base)), 1);
}

TEST(Context, StoreKeepsPrivateCopiesByIdAndReplacesWholeEntries)
{
    cContext ctx(freshBase());
    rt_ctx_t h = &ctx;
    unsigned char big[216];
    for (int i = 0; i < 216; ++i)
        big[i] = static_cast<unsigned char>(i);
    // Bytes 0 to 215 go into entry 0.
    ASSERT_TRUE(ctx_set_data(h, 0, big, sizeof(big)));
    big[0] = 0xEE; // the store holds its own copy

    unsigned char small[100] = {};
    // A buffer smaller than the entry is filled with its first bytes and the call succeeds: 100 of
    // the 216 bytes, ending with the value 99. The first byte is still 0, not the 0xEE written to
    // the source afterwards.
    EXPECT_TRUE(ctx_get_data(h, 0, small, sizeof(small)));
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(small[99], 99);

    unsigned int size = 0;
    // The new data replaces the entry as a whole, so the size drops from 216 to 10 and nothing of
    // the old tail remains. The length leaves out the literal's terminating zero.
    ASSERT_TRUE(ctx_set_data(h, 0, "0123456789", 10));
    EXPECT_TRUE(ctx_get_data_size(h, 0, &size));
    EXPECT_EQ(size, 10u);

    // An entry without data is present but cannot be read.
    ASSERT_TRUE(ctx_set_data(h, 7, "x", 0));
    // The size starts at a wrong value, so the 0 read below must have been written by the call.
    size = 99;
    EXPECT_TRUE(ctx_get_data_size(h, 7, &size));
    EXPECT_EQ(size, 0u);
    char buffer[16] = {'q'};
    EXPECT_FALSE(ctx_get_data(h, 7, buffer, sizeof(buffer)));
    EXPECT_EQ(buffer[0], 'q');

    // Ids never stored leave the caller's variables alone.
    size = 1234;
    EXPECT_FALSE(ctx_get_data_size(h, 8, &size));
    EXPECT_EQ(size, 1234u);
    EXPECT_FALSE(ctx_get_data(h, 8, buffer, sizeof(buffer)));
    EXPECT_EQ(buffer[0], 'q');
    // Entry 0 has data here, so these calls fail because of their arguments alone: no buffer, a
    // buffer of length 0, no place for the size.
    EXPECT_FALSE(ctx_get_data(h, 0, nullptr, 4));
    EXPECT_FALSE(ctx_get_data(h, 0, buffer, 0));
    EXPECT_FALSE(ctx_get_data_size(h, 0, nullptr));

    EXPECT_TRUE(ctx_clear(h));
    EXPECT_FALSE(ctx_get_data_size(h, 0, &size));
    EXPECT_TRUE(ctx_clear(h)) << "clearing an empty store succeeds";
}

TEST(Context, FlatEntriesRefuseNullHandle)
{
    unsigned int size = 0;
    char buffer[4];
    EXPECT_FALSE(ctx_get_data_size(nullptr, 0, &size));
    EXPECT_FALSE(ctx_get_data(nullptr, 0, buffer, 4));
    EXPECT_FALSE(ctx_set_data(nullptr, 0, "abc", 3));
    EXPECT_FALSE(ctx_clear(nullptr));
}

TEST(Context, FlatEntriesCatchExceptions)
{
    // Each method throws something different. The plain int is the telling case, as it does not
    // derive from std::exception and only a catch-all handler stops it. An exception that got out
    // of a flat entry would reach a plug-in's code.
    class cThrowing : public iContext {
    public:
        void clear() override { throw std::runtime_error("clear"); }
        bool get_data_size(unsigned int, unsigned int*) override { throw 5; }
        bool get_data(unsigned int, void*, unsigned int) override { throw std::bad_alloc(); }
        bool set_data(unsigned int, const void*, unsigned int) override { throw std::logic_error("set"); }
    } throwing;
    zantor::test::LogCapture log;
    unsigned int size = 0;
    char buffer[4];
    EXPECT_FALSE(ctx_get_data_size(&throwing, 0, &size));
    EXPECT_FALSE(ctx_get_data(&throwing, 0, buffer, 4));
    EXPECT_FALSE(ctx_set_data(&throwing, 0, "a", 1));
    EXPECT_FALSE(ctx_clear(&throwing));
    // One message per failed call. The message also carries the signature of the entry that caught
    // the exception, as the next check shows for ctx_clear.
    EXPECT_EQ(log.count(QStringLiteral("Critical error in a context API")), 4);
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("ctx_clear(rt_ctx_t)")));
}

// Each thread works on an entry of its own, with its number as the id, and must read back what it
// has just written while the others change the same store.
TEST(Context, ConcurrentStoreUseFromSeveralThreads)
{
    cContext ctx(freshBase());
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(QThread::create([&ctx, t] {
            for (int i = 0; i < 500; ++i) {
                // The values of two threads never overlap, as i stays below 500: thread 2 writes
                // 2000 to 2499. A wrong value in the failure message therefore tells which thread
                // it came from.
                const int value = t * 1000 + i;
                ctx.set_data(static_cast<unsigned int>(t), &value, sizeof(value));
                // No thread writes -1, so a read that fails shows up as a mismatch.
                int back = -1;
                ctx.get_data(static_cast<unsigned int>(t), &back, sizeof(back));
                if (back != value)
                    ADD_FAILURE() << "thread " << t << " read " << back;
                // Entry 99 is written by all four threads, at i = 0, 100, 200, 300 and 400, so
                // that writes to one and the same entry meet as well.
                if (i % 100 == 0)
                    ctx.set_data(99, &value, sizeof(value));
            }
        }));
        threads.back()->start();
    }
    for (auto& thread : threads)
        ASSERT_TRUE(thread->wait(60000));
}
