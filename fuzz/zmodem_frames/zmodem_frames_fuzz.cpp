// The ZMODEM engine's reading side, stepped on a pipe that answers at once
// with the fuzzer's bytes and a clock that jumps past every deadline once
// the bytes are spent, so every run ends.
//
// Byte 0 chooses: bits 0-1 the engine's role (0 and 1 receive a file,
// 2 sends one, 3 sends a command), bits 2-5 the length L of a piece plan
// (the next L bytes: how many bytes each read hands over), bit 6 a built
// session instead of raw bytes (receiving only). The rest is the stream,
// or for a built session its fields.
//
// Raw bytes: the engine always ends; stored data is contiguous, within the
// room prepared, never more than the stream carried; a reported reception
// holds exactly what was stored. A built session (frames from the
// simulated unit's frame writer, the fields chosen by the fuzzer) is
// received with the file name and data it was built from. Every frame the
// engine writes reads back with its CRC intact, and what a sending engine
// writes carries its file or command.
#include "fuzz/support/fuzz_support.h"
#include "plugins/framework/plugin_config.h"
#include "plugins/framework/zmodem.h"
#include "sim/unitzmodem/zmodem_frames.h"

#include <QByteArray>
#include <QList>

#include <cstring>
#include <memory>
#include <vector>

// The framework asks its plug-in for the configuration; the engine reads
// none of it here (its callbacks are the harness's own).
const plugin_config_t* plugin__config(void)
{
    static const plugin_config_t config {};
    return &config;
}

namespace {

// More bytes than a few frames of the largest subpacket only repeat paths.
const size_t kStreamMax = 64 * 1024;
// The harness's room for a received file; larger announcements are refused
// as "no room", which is a path of its own.
const uint32_t kRoomMax = 256 * 1024;

struct Peer {
    QByteArray stream;
    int pos = 0;
    const uint8_t* plan = nullptr;
    size_t planLen = 0;
    size_t step = 0;
    uint32_t clock = 1000;
    QByteArray written;
    // The sending role's file.
    QByteArray file;
    // The receiving role's room and what was stored in it.
    std::vector<uint8_t> room;
    bool prepared = false;
    uint32_t announced = 0;
    uint32_t stored = 0;   // bytes stored in all
    uint32_t received = 0; // end of the stored bytes
    int finishedCalls = 0;
};

Peer& peer(zm_context_t* zm)
{
    return *static_cast<Peer*>(zm->user);
}

uint32_t clockMs(zm_context_t* zm)
{
    return peer(zm).clock;
}

bool readPiece(zm_context_t* zm, rt_handle_t, uint8_t* dst, int size, int* got)
{
    Peer& p = peer(zm);
    int n = p.stream.size() - p.pos;
    if (n == 0) {
        // Nothing more will come: the wait runs out at once.
        p.clock += ZM_DEADLINE_MS + 1;
        *got = 0;
        return true;
    }
    if (size < n)
        n = size;
    if (p.planLen) {
        const int piece = int(p.plan[p.step++ % p.planLen]) * 16 + 1;
        if (piece < n)
            n = piece;
    }
    std::memcpy(dst, p.stream.constData() + p.pos, size_t(n));
    p.pos += n;
    p.clock += 1;
    *got = n;
    return true;
}

bool writeAll(zm_context_t* zm, const uint8_t* data, int size, int* written)
{
    peer(zm).written.append(reinterpret_cast<const char*>(data), size);
    *written = size;
    return true;
}

bool rxPrepare(zm_context_t* zm, uint32_t size)
{
    Peer& p = peer(zm);
    if (size > kRoomMax)
        return false;
    p.room.assign(size + 1024u, 0);
    p.prepared = true;
    p.announced = size;
    return true;
}

void rxReset(zm_context_t* zm)
{
    peer(zm).received = 0;
}

bool rxStore(zm_context_t* zm, uint32_t position, const uint8_t* data, int len)
{
    Peer& p = peer(zm);
    FUZZ_CHECK(p.prepared && len > 0);
    // Data is stored where the engine stands, one subpacket after another.
    FUZZ_CHECK(position == zm->position);
    FUZZ_CHECK(position == p.received);
    if (position > p.room.size() || size_t(len) > p.room.size() - position)
        return false;
    std::memcpy(p.room.data() + position, data, size_t(len));
    p.received = position + uint32_t(len);
    p.stored += uint32_t(len);
    return true;
}

int txFetch(zm_context_t* zm, uint32_t position, uint8_t* dst, int max)
{
    const QByteArray& f = peer(zm).file;
    if (position >= uint32_t(f.size()) || max <= 0)
        return 0;
    const int n = qMin(max, int(uint32_t(f.size()) - position));
    std::memcpy(dst, f.constData() + position, size_t(n));
    return n;
}

uint32_t fileSize(zm_context_t* zm)
{
    return uint32_t(peer(zm).file.size());
}

void setValue(zm_context_t* zm, int index, uint32_t)
{
    if (index == ZM_SET__FINISHED)
        ++peer(zm).finishedCalls;
}

zm_callbacks_t callbacks()
{
    zm_callbacks_t cb {};
    cb.clock_ms = clockMs;
    cb.read = readPiece;
    cb.write = writeAll;
    cb.rx_prepare = rxPrepare;
    cb.rx_reset = rxReset;
    cb.rx_store = rxStore;
    cb.tx_fetch = txFetch;
    cb.file_size = fileSize;
    cb.set = setValue;
    return cb;
}

// A session as a sending peer makes it, from fields the fuzzer chose: the
// name, the data and how the data is cut into frames and subpackets.
struct Session {
    QByteArray stream;
    QByteArray name;
    QByteArray data;
};

Session buildSession(const uint8_t* f, size_t n)
{
    namespace zmf = sim::zm;
    Session s;
    size_t i = 0;
    auto next = [&]() -> uint8_t { return i < n ? f[i++] : 0; };
    const size_t nameLen = next() % 32 + 1;
    for (size_t k = 0; k < nameLen; ++k) {
        const uint8_t c = next();
        s.name.append(char(c ? c : 'n'));
    }
    const uint8_t ends[] = {zmf::ZCRCG, zmf::ZCRCQ};
    const uint8_t lasts[] = {zmf::ZCRCE, zmf::ZCRCW};
    // The rest, minus the cutting plan at its front, is the file.
    const size_t cutLen = next() % 16;
    std::vector<uint8_t> cuts;
    for (size_t k = 0; k < cutLen; ++k)
        cuts.push_back(next());
    s.data = QByteArray(reinterpret_cast<const char*>(f + i), int(n - i));

    const bool hexStart = cutLen % 2 == 0;
    if (hexStart)
        s.stream += "rz\r" + sim::zmHexHeader(zmf::ZRQINIT, 0);
    QByteArray info = s.name;
    info.append('\0');
    info += QByteArray::number(s.data.size()) + " 0 0 0 1 " + QByteArray::number(s.data.size());
    info.append('\0');
    s.stream += sim::zmBinHeader(zmf::ZFILE, 0) + sim::zmSubpacket(info, zmf::ZCRCW);
    int pos = 0;
    size_t c = 0;
    while (pos < s.data.size()) {
        // One frame: a few subpackets of up to 1 KiB each.
        s.stream += sim::zmBinHeader(zmf::ZDATA, uint32_t(pos));
        const uint8_t plan = cuts.empty() ? 0x3F : cuts[c++ % cuts.size()];
        const int subpackets = plan % 4 + 1;
        for (int k = 0; k < subpackets && pos < s.data.size(); ++k) {
            const int len = qMin(int(s.data.size()) - pos, (plan >> 2) * 16 + 1 + k);
            const bool last = k == subpackets - 1 || pos + len == s.data.size();
            const uint8_t end = last ? lasts[plan >> 7] : ends[(plan >> 6) & 1];
            s.stream += sim::zmSubpacket(s.data.mid(pos, len), end);
            pos += len;
        }
    }
    s.stream += sim::zmBinHeader(zmf::ZEOF, uint32_t(s.data.size())) + sim::zmHexHeader(zmf::ZFIN, 0) + "OO";
    return s;
}

// Every frame the engine wrote reads back whole; a sending engine's data
// subpackets carry the file's bytes at the position of their ZDATA header,
// its file header the name and size, and a command frame the command.
void checkWritten(const Peer& p, const char* name, const char* command)
{
    namespace zmf = sim::zm;
    sim::cZmFrameReader reader;
    reader.feed(p.written);
    uint8_t frame = 0;
    uint32_t pos = 0;
    for (const sim::sZmFrame& f : reader.take()) {
        FUZZ_CHECK(f.crcOk);
        if (f.isHeader) {
            frame = f.type;
            pos = f.position();
            continue;
        }
        if (frame == zmf::ZDATA) {
            FUZZ_CHECK(f.data == p.file.mid(int(pos), f.data.size()) && f.data.size() > 0);
            pos += uint32_t(f.data.size());
        } else if (frame == zmf::ZFILE) {
            const QByteArray size = QByteArray::number(p.file.size());
            FUZZ_CHECK(f.data == QByteArray(name) + '\0' + size + " 0 0 0 1 " + size + '\0');
        } else if (frame == zmf::ZCOMMAND) {
            FUZZ_CHECK(f.data == QByteArray(command, int(std::strlen(command)) + 1));
        } else {
            FUZZ_CHECK(!"a subpacket after a header that carries none");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietStart();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int role = data[0] & 3;
    const size_t planLen = (data[0] >> 2) & 0x0F;
    const bool built = (data[0] & 0x40) != 0 && role <= 1;
    if (size < 1 + planLen)
        return 0;
    const uint8_t* rest = data + 1 + planLen;
    const size_t restLen = size - 1 - planLen;
    if (restLen > kStreamMax)
        return 0;

    static const char kName[] = "fuzz.bin";
    static const char kCommand[] = "ls /data";
    auto peerOwn = std::make_unique<Peer>();
    Peer& p = *peerOwn;
    p.plan = data + 1;
    p.planLen = planLen;
    Session session;
    if (built) {
        session = buildSession(rest, restLen);
        p.stream = session.stream;
    } else {
        p.stream = QByteArray(reinterpret_cast<const char*>(rest), int(restLen));
    }

    auto zmOwn = std::make_unique<zm_context_t>();
    zm_context_t* zm = zmOwn.get();
    const zm_callbacks_t cb = callbacks();
    zm__context__init(zm, nullptr, nullptr, &cb, &p);
    switch (role) {
    case 2:
        // Every byte value, the escaped ones among them, in three blocks.
        p.file.resize(3000);
        for (int i = 0; i < p.file.size(); ++i)
            p.file[i] = char(i * 37 + 11);
        FUZZ_CHECK(zm__file__send_start(zm, kName) == 0);
        break;
    case 3: FUZZ_CHECK(zm__command__send_start(zm, kCommand) == 0); break;
    default: zm__receive_start(zm); break;
    }

    // Every read while bytes last hands over at least one; once they are
    // spent, each read runs a deadline out, and the repeats end in a few.
    const int budget = 2 * p.stream.size() + 64 * (ZM_REPEATS_MAX + 2);
    int result = ZM_RESULT__WORKING;
    int steps = 0;
    while (result == ZM_RESULT__WORKING && steps < budget) {
        result = zm__engine(zm);
        ++steps;
    }
    FUZZ_CHECK(result != ZM_RESULT__WORKING);
    FUZZ_CHECK(p.finishedCalls == 1);

    if (role <= 1) {
        FUZZ_CHECK(p.stored <= uint32_t(p.stream.size()));
        const bool ok = result == ZM_RESULT__RECEIVED && zm->file_received;
        if (ok) {
            // What a reception reports is what was stored.
            FUZZ_CHECK(zm->position == p.received);
            FUZZ_CHECK(p.received <= p.room.size() || p.received == 0);
        }
        if (built) {
            FUZZ_CHECK(ok);
            FUZZ_CHECK(zm->position == uint32_t(session.data.size()));
            FUZZ_CHECK(std::memcmp(p.room.data(), session.data.constData(), size_t(session.data.size())) == 0);
            FUZZ_CHECK(QByteArray(zm->file_name) == session.name);
        }
    }
    checkWritten(p, kName, kCommand);
    return 0;
}
