// The multiplexer's receive buffer. The input describes a link stream:
// stretches of raw bytes mixed with packets built by the unit's own framing
// (sim::buildUnitPacket) from fuzz-chosen pipes, numbers, commands and data,
// some of them damaged, and the places where the link's reads end. The
// stream goes to fresh containers in the longest reads the link gives, cut
// at those places, byte by byte, and cut with idle spells long enough for
// every waiting header to be given up. The receive buffer's limit may be
// lowered (a seam) so that short streams reach it. Checked beyond "no crash":
// - the same packets reach the same pipes whatever the chunking (the receive
//   buffer's limit is by design a matter of when it is looked at, so streams
//   longer than it are compared only when they hold no stray preamble);
// - a stream whose raw stretches hold no preamble delivers every packet to
//   its pipe, in order, counts each, and fails only the damaged CRCs;
// - the counters agree with each other and with the stream, and the receive
//   buffer never keeps more than its limit;
// - an idle spell that gives a header up counts it and lets the later packet
//   through;
// - whatever the container queued in answer is a packet its own builder makes.
//
// Input layout: a flags byte, a byte of channel requests made before the
// stream, with kSmallLimit a byte for the limit, then records (see sStream).
#include "fuzz/support/fuzz_support.h"
#include "mux/buf_io_device_container.h"
#include "mux/command_line_switches.h"
#include "mux/mux_protocol.h"
#include "sim/unitsim/unit_mux_codec.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <climits>
#include <memory>

namespace {

// Streams and a packet's data here are at most 64 KiB: longer ones only
// repeat what these reach, more slowly. The receive buffer's limit is
// lowered (a seam) to reach it with such streams.
constexpr size_t kMaxInput = 64 * 1024;
constexpr int kMaxStream = 64 * 1024;
// The thread reads at most this much from the link at once.
constexpr int kLinkRead = 16 * 1024;
// Each read rescans the buffer: a stream is cut in at most so many places.
constexpr int kMaxCuts = 512;
constexpr int kMaxByteByByte = 4096;

// Every pipe the container keeps a buffer for.
const quint32 kPipes[7] = {ROOT, LOG, CLI, NMEA, FTP, AUDIO, AUTO_TESTS};

int pipeSlot(quint32 pipe)
{
    for (int i = 0; i < 7; ++i)
        if (kPipes[i] == pipe)
            return i;
    return -1;
}

bool carriesData(quint32 pipe)
{
    return pipe == LOG || pipe == CLI || pipe == NMEA || pipe == FTP;
}

enum : quint8 {
    kClean = 0x01,       // raw stretches lose their preambles; damage is to the CRC only
    kDetailLog = 0x02,   // the container formats every byte it logs
    kByteByByte = 0x04,  // one more run with a read per byte
    kSmallLimit = 0x08,  // the receive buffer's limit from the next byte, in 256-byte units
};

class cInput {
public:
    cInput(const uint8_t* data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    bool done() const { return m_at >= m_size; }
    quint8 byte() { return done() ? 0 : m_data[m_at++]; }
    // `bytes` bytes, least significant first.
    quint32 number(int bytes)
    {
        quint32 value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= quint32(byte()) << (8 * i);
        return value;
    }
    quint32 word() { return number(4); }
    QByteArray take(int size)
    {
        const int n = int(std::min<size_t>(size_t(std::max(size, 0)), m_size - std::min(m_at, m_size)));
        QByteArray out(reinterpret_cast<const char*>(m_data + m_at), n);
        m_at += size_t(n);
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// What a clean stream must deliver.
struct sExpected {
    QByteArray pipes[7];
    int packets = 0;
    int crcFailures = 0;
    int rootWhoIsThere = 0; // each answered with a ROOT I_AM_THERE
    int rootHellos = 0;     // WHO_IS_THERE or I_AM_THERE on ROOT: the unit is there

    void add(const sExpected& o)
    {
        for (int i = 0; i < 7; ++i)
            pipes[i] += o.pipes[i];
        packets += o.packets;
        crcFailures += o.crcFailures;
        rootWhoIsThere += o.rootWhoIsThere;
        rootHellos += o.rootHellos;
    }
};

// The stream an input describes. Records, each led by a tag byte (tag % 8):
//   0 raw bytes, 1-byte length    1 raw bytes, 2-byte length
//   2 packet                      3 damaged packet
//   4 read ends here (1 byte: how far back)   5 the same, then an idle spell
//   6 filler (byte, 2-byte length)          7 the last record again (1 byte: times)
// A packet: pipe (byte; 0xF0+ a raw word, not in clean streams), command
// (byte; the same), number (byte: step from the last; 0xFF a raw word),
// length (byte; 0xF0+ a 2-byte length), data.
struct sStream {
    QByteArray bytes;
    QVector<int> cuts;  // where reads end
    QVector<int> idles; // reads after which the link idles long
    bool clean = false;
    sExpected expected;
    QVector<QPair<int, int>> raw; // [from, to) of raw stretches
    int largestPacket = 0;
    // The receive buffer's limit, and the longest read: the thread reads far
    // less than the limit at once.
    int limit = cBufIODeviceContainer::receiveBufferLimit;
    int longestRead() const { return std::max(1, std::min(kLinkRead, limit / 2)); }
};

class cStreamBuilder {
public:
    cStreamBuilder(cInput& in, bool clean, int limit)
        : m_in(in)
    {
        m_s.clean = clean;
        m_s.limit = limit;
    }

    sStream build()
    {
        while (!m_in.done() && m_s.bytes.size() < kMaxStream) {
            const quint8 tag = m_in.byte();
            switch (tag % 8) {
            case 0:
                addRaw(m_in.take(m_in.byte()));
                break;
            case 1:
                addRaw(m_in.take(int(m_in.number(2))));
                break;
            case 2:
            case 3:
                addPacket(tag % 8 == 3);
                break;
            case 4:
            case 5: {
                const int at = std::max(0, m_s.bytes.size() - m_in.byte());
                m_s.cuts.append(at);
                if (tag % 8 == 5)
                    m_s.idles.append(at);
                break;
            }
            case 6: {
                const char value = char(m_in.byte());
                const int size = int(m_in.number(2));
                addRaw(QByteArray(std::min(size, kMaxStream - m_s.bytes.size()), value));
                break;
            }
            case 7: {
                const int times = 1 + m_in.byte() % 32;
                const sRecord last = m_last;
                for (int i = 0; i < times && m_s.bytes.size() + last.bytes.size() <= kMaxStream; ++i) {
                    if (last.raw)
                        addRaw(last.bytes);
                    else
                        addBuilt(last.bytes, last.expected);
                }
                break;
            }
            }
        }
        if (m_s.clean) {
            stripPreambles();
            // As with the real limit, which holds four of the largest
            // packets: a packet that may still complete is never dropped.
            m_s.limit = std::max(m_s.limit, 4 * m_s.largestPacket);
        }
        normalise(m_s.cuts);
        normalise(m_s.idles);
        return m_s;
    }

private:
    struct sRecord {
        QByteArray bytes;
        bool raw = true;
        sExpected expected;
    };

    void addRaw(const QByteArray& bytes)
    {
        const int from = m_s.bytes.size();
        m_s.bytes += bytes;
        // Stretches that touch are one stretch: a preamble may span them.
        if (!m_s.raw.isEmpty() && m_s.raw.last().second == from)
            m_s.raw.last().second = m_s.bytes.size();
        else
            m_s.raw.append({from, m_s.bytes.size()});
        m_last = {bytes, true, {}};
    }

    void addBuilt(const QByteArray& packet, const sExpected& expected)
    {
        m_s.bytes += packet;
        m_s.largestPacket = std::max(m_s.largestPacket, packet.size());
        m_s.expected.add(expected);
        m_last = {packet, false, expected};
    }

    quint32 chosen(quint32 fromByte, quint8 sel)
    {
        return (!m_s.clean && sel >= 0xF0) ? m_in.word() : fromByte;
    }

    void addPacket(bool damaged)
    {
        const quint8 pipeSel = m_in.byte();
        const quint32 pipe = chosen(kPipes[pipeSel % 7], pipeSel);
        const quint8 commandSel = m_in.byte();
        const quint32 command = chosen(DATA_TRANSFER + commandSel % 4, commandSel);
        const quint8 step = m_in.byte();
        m_number = step == 0xFF ? m_in.word() : m_number + step;
        const quint8 sizeSel = m_in.byte();
        const int size = sizeSel < 0xF0 ? sizeSel : int(m_in.number(2));
        const QByteArray data = m_in.take(size);
        QByteArray packet = sim::buildUnitPacket(pipe, m_number, command, data);

        sExpected expected;
        expected.packets = 1;
        if (damaged) {
            const quint8 kind = m_in.byte();
            damage(packet, m_s.clean ? kind % 2 : kind % 6, m_in.byte());
            expected.crcFailures = 1;
        } else {
            const int slot = pipeSlot(pipe);
            if (command == DATA_TRANSFER && carriesData(pipe))
                expected.pipes[slot] = data;
            if (pipe == ROOT && command == WHO_IS_THERE)
                expected.rootWhoIsThere = 1;
            if (pipe == ROOT && (command == WHO_IS_THERE || command == I_AM_THERE))
                expected.rootHellos = 1;
        }
        addBuilt(packet, expected);
    }

    static void resealHeader(QByteArray& packet)
    {
        packet.replace(packet.size() - 8, 4, uint32ToLeBytes(sim::unitCrc16(packet.mid(4, mux::kHeaderSize))));
    }

    // 0 and 1 leave the frame whole and break only the CRC.
    static void damage(QByteArray& packet, int kind, quint8 how)
    {
        const int crcAt = packet.size() - 8;
        switch (kind) {
        case 0:
            packet[crcAt + int(how % 2)] = char(packet[crcAt + int(how % 2)] ^ (how | 1));
            break;
        case 1:
            packet[crcAt + 2 + int(how % 2)] = char(how | 1);
            break;
        case 2:
            packet.truncate(how % packet.size());
            break;
        case 3:
            packet.replace(4, 4, uint32ToLeBytes(leBytesToUint32(packet, 4) + how - 128));
            resealHeader(packet);
            break;
        case 4:
            packet.replace(20, 4, uint32ToLeBytes(leBytesToUint32(packet, 20) + how - 128));
            resealHeader(packet);
            break;
        default:
            packet[packet.size() - 1 - how % 4] = char(how ^ 0x5A);
            break;
        }
    }

    // A preamble in a raw stretch (or across stretches that touch) would
    // start a packet of its own; with none, every built packet starts where
    // the container looks for the next one. No preamble spans a stretch
    // and a packet: no end of "1SCP" or "1FCP" begins "1SCP".
    void stripPreambles()
    {
        static const QByteArray preamble = uint32ToLeBytes(mux::kPreambleWord);
        for (const auto& range : qAsConst(m_s.raw)) {
            for (int at = m_s.bytes.indexOf(preamble, range.first); at >= 0 && at + 4 <= range.second;
                 at = m_s.bytes.indexOf(preamble, at + 4))
                m_s.bytes[at + 3] = 'p';
        }
    }

    void normalise(QVector<int>& at) const
    {
        for (int& a : at)
            a = std::min(a, m_s.bytes.size());
        std::sort(at.begin(), at.end());
        at.erase(std::unique(at.begin(), at.end()), at.end());
        at.resize(std::min(at.size(), kMaxCuts));
    }

    cInput& m_in;
    sStream m_s;
    sRecord m_last;
    quint32 m_number = 0;
};

// A container on no link, driven through its receiving side.
class cReceiveProbe : public cBufIODeviceContainer {
public:
    explicit cReceiveProbe(int limit = receiveBufferLimit)
        : cBufIODeviceContainer(nullptr, QStringLiteral("RTMUX"), QString(), QStringLiteral("FUZZ"))
        , m_limit(limit)
    {
        // Time does not pass inside a run: a header waits until an idle spell.
        setClaimGraceMs(INT_MAX);
        setReceiveBufferLimit(limit);
    }
    void feed(const QByteArray& bytes)
    {
        appendReceived(bytes);
        parseBuf();
        FUZZ_CHECK(receiveBufferSize() <= m_limit);
    }
    // The link stays quiet until every header's grace has run out; the
    // thread looks at the buffer again meanwhile.
    void idleLong()
    {
        setClaimGraceMs(0);
        parseBuf();
        setClaimGraceMs(INT_MAX);
        FUZZ_CHECK(receiveBufferSize() <= m_limit);
    }
    using cBufIODeviceContainer::heldBackQueue;
    using cBufIODeviceContainer::receiveBufferSize;
    using cBufIODeviceContainer::sendQueue;

private:
    int m_limit;
};

std::unique_ptr<cReceiveProbe> makeProbe(bool detailLog, int limit)
{
    if (!detailLog)
        return std::make_unique<cReceiveProbe>(limit);
    const QStringList arguments {QStringLiteral("fuzz"), QStringLiteral("/debugmuxdetail")};
    mux::setArgumentsOverride(&arguments);
    auto probe = std::make_unique<cReceiveProbe>(limit);
    mux::setArgumentsOverride(nullptr);
    return probe;
}

// Channel requests of the tool before the unit speaks: they wait in the
// held-back queue (RAW's is sent at once) and decide what a later
// WHO_IS_THERE is answered with.
void requestChannels(cReceiveProbe& probe, quint8 mask)
{
    static const char* const names[7] = {"LOG", "NMEA", "AUDIO", "AUTO_TESTS", "RAW", "CLI", "FTP"};
    for (int i = 0; i < 7; ++i)
        if (mask & (1u << i))
            probe.channelConnectRequest(QString::fromLatin1(names[i]));
    if (mask & 0x80)
        probe.channelDisconnectRequest(QStringLiteral("NMEA"));
}

struct sOutcome {
    QByteArray pipes[7];
    sMuxSessionStat stat;
    QVector<QByteArray> sent;
    QVector<QByteArray> heldBack;
    bool connected = false;
    int leftover = 0;
    int idleGiveUps = 0;
};

// A packet still waits (its preamble is kept), or at most what may be the
// start of a preamble is.
bool packetWaiting(const sOutcome& o)
{
    return o.leftover >= mux::kFrameWordSize;
}

// The same packets delivered, counted and answered, and a packet still
// waiting in both or neither. How many bytes are left over is not compared:
// garbage in front of a waiting preamble goes or stays with the reads it
// came in.
bool sameDelivery(const sOutcome& a, const sOutcome& b)
{
    for (int i = 0; i < 7; ++i)
        if (a.pipes[i] != b.pipes[i])
            return false;
    return a.stat.crcFailures == b.stat.crcFailures && a.stat.sizeMismatches == b.stat.sizeMismatches
        && a.stat.lostPackets == b.stat.lostPackets && a.stat.packetsReceived == b.stat.packetsReceived
        && a.sent == b.sent && a.heldBack == b.heldBack && a.connected == b.connected
        && packetWaiting(a) == packetWaiting(b);
}

sOutcome run(const sStream& s, quint8 flags, quint8 channels, const QVector<int>& cuts, const QVector<int>& idles)
{
    auto probe = makeProbe(flags & kDetailLog, s.limit);
    requestChannels(*probe, channels);
    sOutcome out;
    int from = 0;
    QVector<int> ends = cuts;
    ends.append(s.bytes.size());
    for (int end : qAsConst(ends)) {
        if (end < from)
            continue;
        do {
            const int read = std::min(end - from, s.longestRead());
            probe->feed(s.bytes.mid(from, read));
            from += read;
        } while (from < end);
        if (!std::binary_search(idles.begin(), idles.end(), end))
            continue;
        const sMuxSessionStat before = probe->sessionStat();
        probe->idleLong();
        const sMuxSessionStat after = probe->sessionStat();
        if (after.packetsReceived != before.packetsReceived) {
            // The header given up and the whole packet behind it, at least.
            ++out.idleGiveUps;
            FUZZ_CHECK(after.sizeMismatches > before.sizeMismatches);
            FUZZ_CHECK(after.packetsReceived >= before.packetsReceived + 2);
        }
    }
    for (int i = 0; i < 7; ++i)
        out.pipes[i] = *probe->getPipe(kPipes[i]);
    out.stat = probe->sessionStat();
    out.sent = probe->sendQueue();
    out.heldBack = probe->heldBackQueue();
    out.connected = probe->isConnected();
    out.leftover = probe->receiveBufferSize();
    return out;
}

int preambles(const QByteArray& bytes)
{
    static const QByteArray preamble = uint32ToLeBytes(mux::kPreambleWord);
    int n = 0;
    for (int at = bytes.indexOf(preamble); at >= 0; at = bytes.indexOf(preamble, at + 4))
        ++n;
    return n;
}

// Whatever the container queued is a control packet its own builder makes,
// numbered 1, 2, ... in the order it made them.
void checkQueued(const sOutcome& o, bool againstBuilder)
{
    QVector<QByteArray> queued = o.sent + o.heldBack;
    if (o.connected)
        FUZZ_CHECK(o.heldBack.isEmpty());
    QVector<sim::sUnitPacket> parsed;
    for (const QByteArray& packet : qAsConst(queued)) {
        sim::cUnitStreamParser parser;
        const QList<sim::sUnitPacket> got = parser.feed(packet);
        FUZZ_CHECK(got.size() == 1 && parser.badPackets() == 0);
        const sim::sUnitPacket& p = got.first();
        FUZZ_CHECK(isValidMuxPipe(p.pipe));
        FUZZ_CHECK(p.command == I_AM_THERE || p.command == I_AM_NOT_THERE);
        FUZZ_CHECK(p.data.isEmpty());
        FUZZ_CHECK(packet == sim::buildUnitPacket(p.pipe, p.number, p.command));
        parsed.append(p);
    }
    std::sort(parsed.begin(), parsed.end(),
        [](const sim::sUnitPacket& a, const sim::sUnitPacket& b) { return a.number < b.number; });
    for (int i = 0; i < parsed.size(); ++i)
        FUZZ_CHECK(parsed[i].number == quint32(i + 1));
    if (!againstBuilder || parsed.isEmpty())
        return;
    cReceiveProbe builder;
    for (const sim::sUnitPacket& p : qAsConst(parsed))
        FUZZ_CHECK(builder.makeControlPacket(p.pipe, p.command) == sim::buildUnitPacket(p.pipe, p.number, p.command));
}

void checkCounters(const sOutcome& o, const sStream& s)
{
    FUZZ_CHECK(o.stat.crcFailures >= 0 && o.stat.sizeMismatches >= 0 && o.stat.lostPackets >= 0);
    FUZZ_CHECK(qint64(o.stat.packetsReceived) >= qint64(o.stat.crcFailures) + o.stat.sizeMismatches);
    // Every packet counted took a preamble of the stream with it.
    FUZZ_CHECK(qint64(o.stat.packetsReceived) <= preambles(s.bytes));
    FUZZ_CHECK(o.leftover <= s.limit);
}

void checkClean(const sOutcome& o, const sStream& s, quint8 channels)
{
    const sExpected& e = s.expected;
    for (int i = 0; i < 7; ++i)
        FUZZ_CHECK(o.pipes[i] == e.pipes[i]);
    FUZZ_CHECK(int(o.stat.packetsReceived) == e.packets);
    FUZZ_CHECK(o.stat.crcFailures == e.crcFailures);
    FUZZ_CHECK(o.stat.sizeMismatches == 0);
    FUZZ_CHECK(!packetWaiting(o));
    FUZZ_CHECK(o.connected == (e.rootHellos > 0));
    int rootIAmThere = 0;
    for (const QByteArray& packet : o.sent + o.heldBack)
        if (leBytesToUint32(packet, 8) == ROOT && leBytesToUint32(packet, 16) == I_AM_THERE)
            ++rootIAmThere;
    FUZZ_CHECK(rootIAmThere == e.rootWhoIsThere + ((channels & 0x10) ? 1 : 0));
}

QVector<int> united(QVector<int> a, const QVector<int>& b)
{
    a += b;
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    return a;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietStart();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > kMaxInput)
        return 0;
    cInput in(data, size);
    const quint8 flags = in.byte();
    const quint8 channels = in.byte();
    const int limit = (flags & kSmallLimit) ? 256 * (1 + in.byte()) : cBufIODeviceContainer::receiveBufferLimit;
    const sStream s = cStreamBuilder(in, flags & kClean, limit).build();

    const sOutcome whole = run(s, flags, channels, {}, {});
    checkCounters(whole, s);
    checkQueued(whole, true);
    if (s.clean)
        checkClean(whole, s, channels);
    const bool comparable = s.clean || s.bytes.size() <= s.limit;

    // Without cuts of its own the stream comes in the same reads again.
    const QVector<int> cuts = united(s.cuts, s.idles);
    const sOutcome chunked = cuts.isEmpty() ? whole : run(s, flags, channels, cuts, {});
    if (!cuts.isEmpty()) {
        checkCounters(chunked, s);
        checkQueued(chunked, false);
        if (s.clean)
            checkClean(chunked, s, channels);
        if (comparable)
            FUZZ_CHECK(sameDelivery(whole, chunked));
    }

    if ((flags & kByteByByte) && s.bytes.size() <= kMaxByteByByte) {
        QVector<int> every;
        for (int i = 1; i < s.bytes.size(); ++i)
            every.append(i);
        const sOutcome bytewise = run(s, flags, channels, every, {});
        checkCounters(bytewise, s);
        if (s.clean)
            checkClean(bytewise, s, channels);
        if (comparable)
            FUZZ_CHECK(sameDelivery(whole, bytewise));
    }

    if (!s.idles.isEmpty()) {
        const sOutcome idled = run(s, flags, channels, cuts, s.idles);
        checkCounters(idled, s);
        checkQueued(idled, false);
        // Idle spells change something only where a header gave way.
        if (idled.idleGiveUps == 0 && comparable) {
            FUZZ_CHECK(sameDelivery(chunked, idled));
            FUZZ_CHECK(idled.leftover == chunked.leftover);
        }
    }
    return 0;
}
