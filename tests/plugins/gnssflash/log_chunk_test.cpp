// gnssflash's own read of the unit's log pipe: the chunk is whatever the
// pipe holds as soon as it holds some, taken under the pipe's handle lock,
// and every failure frees the chunk and reports false. The pipe and the lock
// are in memory here, so the test sees which read was used and which lock
// calls were made.
#include "plugins/framework/device_ops.h"
#include "plugins/framework/host_tables.h"
#include "tests/plugins/gnssflash/bound_fixture.h"

#include <string>
#include <vector>

namespace {

// The log pipe and the handle lock of the test's host, in memory.
struct sMemoryLog {
    std::string pending;               // bytes the unit has sent, not yet read
    std::vector<std::string> reads;    // "read" or "read_any", per call
    std::vector<int> readTimeouts;
    std::vector<rt_handle_t> readHandles;
    bool readFails = false;
    bool lockFails = false;
    bool unlockFails = false;
    int locks = 0;
    int unlocks = 0;
    std::vector<int> lockTimeouts;
};

sMemoryLog& memoryLog()
{
    static sMemoryLog log;
    return log;
}

rt_bool_t memoryRead(const char* kind, rt_handle_t h, char* dst, int len, int* got, int timeout_ms)
{
    sMemoryLog& m = memoryLog();
    m.reads.push_back(kind);
    m.readTimeouts.push_back(timeout_ms);
    m.readHandles.push_back(h);
    *got = 0;
    if (m.readFails) {
        // A failing read may still have written into the buffer.
        dst[0] = 'x';
        *got = 1;
        return RT_FALSE;
    }
    const int n = std::min(len, int(m.pending.size()));
    m.pending.copy(dst, size_t(n));
    m.pending.erase(0, size_t(n));
    *got = n;
    return RT_TRUE;
}

rt_bool_t memoryReadAll(rt_handle_t h, char* dst, int len, int* got, int timeout_ms)
{
    return memoryRead("read", h, dst, len, got, timeout_ms);
}

rt_bool_t memoryReadAny(rt_handle_t h, char* dst, int len, int* got, int timeout_ms)
{
    return memoryRead("read_any", h, dst, len, got, timeout_ms);
}

rt_bool_t memoryLock(rt_handle_t, rt_ctx_t, int timeout_ms)
{
    sMemoryLog& m = memoryLog();
    m.lockTimeouts.push_back(timeout_ms);
    if (m.lockFails)
        return RT_FALSE;
    ++m.locks;
    return RT_TRUE;
}

rt_bool_t memoryUnlock(rt_handle_t, rt_ctx_t)
{
    ++memoryLog().unlocks;
    return memoryLog().unlockFails ? RT_FALSE : RT_TRUE;
}

class GnssLogChunk : public GnssBoundFixture {
protected:
    void SetUp() override
    {
        GnssBoundFixture::SetUp();
        if (HasFatalFailure())
            return;
        memoryLog() = sMemoryLog();
        // The bound host's port and lock tables, with the log pipe's read
        // and the lock served from memory.
        m_port = *host_tables.port;
        m_port.read = memoryReadAll;
        m_port.read_any = memoryReadAny;
        m_sync = {memoryLock, memoryUnlock};
        m_savedPort = host_tables.port;
        m_savedSync = host_tables.sync;
        host_tables.port = &m_port;
        host_tables.sync = &m_sync;
        m_dev.h_log = reinterpret_cast<rt_handle_t>(&m_logPipe);
    }
    void TearDown() override
    {
        host_tables.port = m_savedPort;
        host_tables.sync = m_savedSync;
        GnssBoundFixture::TearDown();
    }

    // One read through the device table; the chunk as text (null: none),
    // given back to the host afterwards.
    rt_bool_t readChunk(int timeout_ms, bool* gotChunk, std::string* text)
    {
        char* chunk = reinterpret_cast<char*>(1);
        const rt_bool_t ok = device()->log__get_next_chunk(m_dev, ctx(), &chunk, timeout_ms);
        *gotChunk = chunk != nullptr;
        *text = chunk ? std::string(chunk) : std::string();
        gnsshost::core()->free(chunk);
        return ok;
    }

    rt_port_api_t m_port {};
    rt_sync_api_t m_sync {};
    const rt_port_api_t* m_savedPort = nullptr;
    const rt_sync_api_t* m_savedSync = nullptr;
    int m_logPipe = 0;
};

// Each outcome on the same bound plug-in, one after the other, so every
// case also runs after the failure before it.
TEST_F(GnssLogChunk, OutcomesOfOneRead)
{
    const std::string full(1500, 'g');
    const struct {
        const char* name;
        std::string pending;
        bool readFails, lockFails, unlockFails, allocFails;
        bool ok;
        std::string chunk;
        int reads;   // read_any calls
        int unlocks; // unlock calls
        std::vector<const char*> logged;
    } cases[] = {
        {"bytes there", "$GPGGA,1*00\r\n", false, false, false, false, true, "$GPGGA,1*00\r\n", 1, 1, {}},
        {"nothing there", "", false, false, false, false, true, "", 1, 1, {}},
        {"more than one chunk", full, false, false, false, false, true, full.substr(0, 1024), 1, 1, {}},
        {"read fails", "", true, false, false, false, false, "", 1, 1, {"Can't read h_log!"}},
        {"lock fails", "abc", false, true, false, false, false, "", 0, 0, {"Can't lock semaphore!"}},
        {"memory runs out", "abc", false, false, false, true, false, "", 0, 1, {"Can't allocate memory!"}},
        {"unlock fails", "abc", false, false, true, false, false, "", 1, 1, {"Can't unlock semaphore!"}},
        {"read and unlock fail", "", true, false, true, false, false, "", 1, 1,
         {"Can't read h_log!", "Can't unlock semaphore!"}},
        {"bytes there after the failures", "again", false, false, false, false, true, "again", 1, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sMemoryLog& m = memoryLog();
        m = sMemoryLog();
        m.pending = c.pending;
        m.readFails = c.readFails;
        m.lockFails = c.lockFails;
        m.unlockFails = c.unlockFails;
        gnsshost::reset(1, initCtx(), m_appDir.path().toStdString(), ctx());
        gnsshost::setAllocationFilter([&c](unsigned) { return !c.allocFails; });
        const int liveBefore = gnsshost::liveAllocations();

        bool gotChunk = false;
        std::string text;
        EXPECT_EQ(readChunk(700, &gotChunk, &text), c.ok ? RT_TRUE : RT_FALSE);
        gnsshost::setAllocationFilter(nullptr);
        EXPECT_EQ(gotChunk, c.ok) << "a failure hands over no chunk";
        EXPECT_EQ(text, c.chunk);
        EXPECT_EQ(gnsshost::liveAllocations(), liveBefore) << "no buffer is left behind";
        EXPECT_EQ(m.reads, std::vector<std::string>(size_t(c.reads), "read_any"))
            << "the pipe is read with what it holds, never waited on to fill";
        for (size_t i = 0; i < m.reads.size(); ++i) {
            EXPECT_EQ(m.readTimeouts[i], 700);
            EXPECT_EQ(m.readHandles[i], m_dev.h_log);
        }
        EXPECT_EQ(m.lockTimeouts, std::vector<int>({700}));
        EXPECT_EQ(m.unlocks, c.unlocks) << "the lock taken is always released";
        EXPECT_EQ(gnsshost::finished(),
                  std::vector<int>({c.ok ? RT_FLOW_RESULT_DONE : RT_FLOW_RESULT_ERROR}));
        for (const char* line : c.logged) {
            EXPECT_EQ(gnsshost::logCountExact(line), 1) << line << "\n" << gnsshost::logText();
            EXPECT_EQ(gnsshost::logLevelOf(line), RT_LOG_CRITICAL) << line;
        }
        if (c.logged.empty()) {
            EXPECT_EQ(gnsshost::logCount("Can't"), 0) << gnsshost::logText();
        }
    }
}

// A long log comes in chunks of at most 1024 bytes; an emptied pipe gives
// an empty text, not the previous chunk again.
TEST_F(GnssLogChunk, SuccessiveReadsDrainThePipe)
{
    std::string log;
    for (int i = 0; log.size() < 1500; ++i)
        log += "$GPRMC," + std::to_string(i) + "\r\n";
    memoryLog().pending = log;
    bool gotChunk = false;
    std::string first, second, third;
    EXPECT_EQ(readChunk(100, &gotChunk, &first), RT_TRUE);
    EXPECT_EQ(readChunk(100, &gotChunk, &second), RT_TRUE);
    EXPECT_EQ(readChunk(100, &gotChunk, &third), RT_TRUE);
    EXPECT_TRUE(gotChunk);
    EXPECT_EQ(first.size(), 1024u);
    EXPECT_EQ(first + second, log);
    EXPECT_EQ(third, "");
    EXPECT_EQ(memoryLog().locks, 3);
    EXPECT_EQ(memoryLog().unlocks, 3);
    EXPECT_EQ(gnsshost::finished(), std::vector<int>(3, RT_FLOW_RESULT_DONE));
}

// The framework's own read, which other plug-ins keep, still waits for the
// whole buffer and only logs a lock it could not give back.
TEST_F(GnssLogChunk, FrameworkReadStaysAsItWas)
{
    memoryLog().pending = "abc";
    memoryLog().unlockFails = true;
    char* chunk = nullptr;
    EXPECT_EQ(device__log__get_next_chunk(m_dev, ctx(), &chunk, 100), RT_TRUE);
    ASSERT_NE(chunk, nullptr);
    EXPECT_STREQ(chunk, "abc");
    gnsshost::core()->free(chunk);
    EXPECT_EQ(memoryLog().reads, std::vector<std::string>({"read"}));
    EXPECT_EQ(gnsshost::logCountExact("Can't unlock semaphore!"), 1);
    EXPECT_NE(device()->log__get_next_chunk, &device__log__get_next_chunk);
}

// A call with nowhere to put the chunk fails as every other failure does:
// the starter hears that the read ended, on the caller's context, and the
// pipe is neither locked nor read. The same holds for the framework's read;
// a second context checks that the report follows the call.
TEST_F(GnssLogChunk, NoPlaceForTheChunkIsAFailureReportedOnTheCallersContext)
{
    using ReadFn = rt_bool_t (*)(rt_io_device_t, rt_ctx_t, char**, int);
    int otherCtx = 0;
    const struct {
        const char* name;
        ReadFn read;
    } reads[] = {{"gnssflash", device()->log__get_next_chunk}, {"framework", device__log__get_next_chunk}};
    for (const auto& r : reads) {
        for (rt_ctx_t call : {ctx(), reinterpret_cast<rt_ctx_t>(&otherCtx)}) {
            SCOPED_TRACE(r.name);
            memoryLog() = sMemoryLog();
            memoryLog().pending = "abc";
            gnsshost::reset(1, initCtx(), m_appDir.path().toStdString(), call);
            const int liveBefore = gnsshost::liveAllocations();
            EXPECT_EQ(r.read(m_dev, call, nullptr, 100), RT_FALSE);
            EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_ERROR}));
            EXPECT_EQ(memoryLog().locks, 0);
            EXPECT_TRUE(memoryLog().reads.empty());
            EXPECT_EQ(memoryLog().pending, "abc");
            EXPECT_EQ(gnsshost::liveAllocations(), liveBefore);

            // The next read with a place for its chunk takes what is there.
            char* chunk = nullptr;
            EXPECT_EQ(r.read(m_dev, call, &chunk, 100), RT_TRUE);
            ASSERT_NE(chunk, nullptr);
            EXPECT_STREQ(chunk, "abc");
            gnsshost::core()->free(chunk);
            EXPECT_EQ(gnsshost::finished(), std::vector<int>({RT_FLOW_RESULT_ERROR, RT_FLOW_RESULT_DONE}));
        }
    }
}

} // namespace
