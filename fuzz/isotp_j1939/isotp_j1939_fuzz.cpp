// ISO-TP frames and J1939 messages as an RP1210 adapter hands them to the
// CAN road's transport (cCanLink::makeRequestCAN, makeRequestJ1939) through
// an adapter that answers every read at once. The first byte chooses the
// road and one of four kinds of input:
// - a round trip: a payload framed by the link's own sender is handed back
//   as the unit's answer, behind a few response-pending answers, with noise
//   the reader must pass over (other identifiers, the unit's mute frames,
//   runt messages, frames of no ISO-TP kind) and perhaps a few damages (a
//   frame dropped, doubled, swapped with its neighbour, cut short or
//   renumbered): an answer taken is exactly the payload, and an undamaged
//   one is always taken when it can answer the read (one that plainly
//   answers another request is passed over);
// - raw frames from the unit: an answer taken is one the link's own sender
//   frames the same way (same frame kinds, lengths, sequence numbers and
//   bytes; only the padding may differ), once the single and first frames
//   of answers to another request, which the reader passes over, are left
//   out;
// - a request too long for one frame, sent under the unit's flow control
//   (raw frames): the frames sent are the request's own, each one allowed
//   by the flow control read last;
// - raw J1939 messages: the answer is what follows the 10-byte header of the
//   message read last, the request goes out unchanged, and a pending answer
//   is taken only as the 201st in a row (messages answering another request
//   left out).
// Every input ends with a frame that ends the read (a flow control with
// status overflow, or on J1939 an adapter that fails the next send), so no
// read waits for its time-out.
#include "devicelib/can_frames.h"
#include "fuzz/isotp_j1939/fuzz_input.h"
#include "fuzz/support/fuzz_support.h"
#include "process/can/byte_helpers.h"
#include "process/can/iso_tp_frame.h"
#include "process/can/uds_answer.h"
#include "tests/process/can/fake_adapter.h"

#include <QCanBusFrame>
#include <map>
#include <vector>

namespace {

using canbytes::at;
using canbytes::make;
using fuzzcan::cInput;
using zantor::test::cLinkOnFake;
using zantor::test::received;
using zantor::test::sFakeAdapter;

constexpr qint64 kTimeoutMs = 1000;
constexpr int kMaxUds = 4095;
// Sixteen single damages could hide a gap of a whole sequence-number round;
// three cannot.
constexpr int kMostDamages = 3;
constexpr int kMostOperations = 7;
constexpr int kMostRawFrames = 700;
constexpr int kMostPending = 200;

// One way to the unit: the link's protocol and addresses, how the link
// addresses the unit, how the unit answers, its mute frames where they pass
// the link's identifier filter, and a neighbour the reader must pass over.
struct sRoad {
    uint8_t protocol = cCanLink::PROTOCOL_CAN11;
    cCanLink::sConfig config;
    QByteArray sendPrefix;
    QByteArray answerPrefix;
    QByteArray mutePrefix;
    QByteArray foreignPrefix;
    // The link's identifier filter looks at the addresses only, so with
    // these addresses the mute frames pass it (the answer read skips them).
    bool mutePasses = false;
};

sRoad roadFor(int choice)
{
    sRoad road;
    switch (choice) {
    case 0:
        road.sendPrefix = make({0x00, 0x07, 0x68});
        road.answerPrefix = make({0x00, 0x07, 0x78});
        road.foreignPrefix = make({0x00, 0x07, 0x79});
        road.mutePrefix = make({0x01, 0x0C, 0xFE, 0xD9, 0x4A});
        break;
    case 1:
        road.protocol = cCanLink::PROTOCOL_CAN29;
        road.sendPrefix = make({0x01, 0x18, 0xDA, 0x4A, 0xF1});
        road.answerPrefix = make({0x01, 0x18, 0xDA, 0xF1, 0x4A});
        road.foreignPrefix = make({0x01, 0x18, 0xDA, 0xF1, 0x4B});
        road.mutePrefix = make({0x01, 0x00, 0x00, 0x02, 0x80});
        break;
    case 2: // the J1939 mute frame passes the identifier filter
        road.protocol = cCanLink::PROTOCOL_CAN29;
        road.config.obd29LocalAddr = 0xD9;
        road.sendPrefix = make({0x01, 0x18, 0xDA, 0x4A, 0xD9});
        road.answerPrefix = make({0x01, 0x18, 0xDA, 0xD9, 0x4A});
        road.foreignPrefix = make({0x01, 0x18, 0xDA, 0xD9, 0x4B});
        road.mutePrefix = make({0x01, 0x0C, 0xFE, 0xD9, 0x4A});
        road.mutePasses = true;
        break;
    default: // and so does the other one
        road.protocol = cCanLink::PROTOCOL_CAN29;
        road.config.obd29LocalAddr = 0x02;
        road.config.obd29RemoteAddr = 0x80;
        road.sendPrefix = make({0x01, 0x18, 0xDA, 0x80, 0x02});
        road.answerPrefix = make({0x01, 0x18, 0xDA, 0x02, 0x80});
        road.foreignPrefix = make({0x01, 0x18, 0xDA, 0x02, 0x81});
        road.mutePrefix = make({0x01, 0x00, 0x00, 0x02, 0x80});
        road.mutePasses = true;
        break;
    }
    return road;
}

// The unit's flow control with status overflow: ends a read for an answer
// as well as a wait for flow control.
QByteArray endOfRead(const sRoad& road)
{
    return received(road.answerPrefix, make({0x32, 0, 0, 0, 0, 0, 0, 0}));
}

int frameKind(const QByteArray& data)
{
    return at(data, 0) >> 4;
}

// The data bytes of the frames the link sends for `uds` (one request,
// flow-controlled by a unit that asks for blocks of `blockSize`), each
// checked to be addressed to the unit and padded to eight bytes.
std::vector<QByteArray> framesFor(const sRoad& road, const QByteArray& uds, uint8_t blockSize)
{
    sFakeAdapter unit;
    const QByteArray flow = received(road.answerPrefix, make({0x30, blockSize, 0, 0, 0, 0, 0, 0}));
    int consecutive = 0;
    unit.onSend = [&](const QByteArray& message) {
        const int kind = frameKind(message.mid(road.sendPrefix.size()));
        if (kind == 1 || (kind == 2 && blockSize && ++consecutive % blockSize == 0))
            unit.incoming.push_back(flow);
    };
    unit.whenEmpty = [&road] { return endOfRead(road); };
    {
        cLinkOnFake link(zantor::test::use(&unit), road.protocol, road.config);
        bool ok = true;
        link.makeRequestCAN(link.request(uds), &ok, kTimeoutMs, 1);
        FUZZ_CHECK(!ok);
    }
    zantor::test::use(nullptr);
    FUZZ_CHECK(!unit.overrun);
    std::vector<QByteArray> frames;
    for (const QByteArray& message : unit.sent) {
        FUZZ_CHECK(message.startsWith(road.sendPrefix) && message.size() == road.sendPrefix.size() + 8);
        frames.push_back(message.mid(road.sendPrefix.size()));
    }
    const int n = uds.size();
    FUZZ_CHECK(frames.size() == size_t(n <= 7 ? 1 : 1 + (n - 6 + 6) / 7));
    return frames;
}

// How many leading bytes of frame `index` of `count` carry an `n`-byte
// message; the rest is padding.
int meaningful(const QByteArray& frame, size_t index, size_t count, int n)
{
    switch (frameKind(frame)) {
    case 0:
        return 1 + (at(frame, 0) & 0x0F);
    case 2:
        return index + 1 == count ? 1 + (n - 6 - 7 * int(count - 2)) : 8;
    default:
        return 8;
    }
}

// The read request every answer here is an answer to: one single frame.
const QByteArray kReadUds = make({0x22, 0xFD, 0x0F});

QByteArray readRequest(const cCanLink& link)
{
    return link.request(kReadUds);
}

// A single or first frame the reader passes over: well formed, and the
// start of an answer to another request.
bool passedOver(const QByteArray& frame)
{
    if (frameKind(frame) == 0) {
        const int length = at(frame, 0) & 0x0F;
        return length > 0 && frame.size() > length && !answersRequest(kReadUds, frame.mid(1, length));
    }
    if (frameKind(frame) == 1) {
        const int length = ((at(frame, 0) & 0x0F) << 8) | at(frame, 1);
        return length >= 8 && frame.size() >= 8 && !answersRequest(kReadUds, frame.mid(2));
    }
    return false;
}

struct sAnswer {
    bool ok = false;
    QByteArray bytes;
};

sAnswer readAnswer(const sRoad& road, sFakeAdapter& unit)
{
    unit.whenEmpty = [&road] { return endOfRead(road); };
    sAnswer answer;
    {
        cLinkOnFake link(zantor::test::use(&unit), road.protocol, road.config);
        answer.bytes = link.makeRequestCAN(readRequest(link), &answer.ok, kTimeoutMs, 1);
    }
    zantor::test::use(nullptr);
    FUZZ_CHECK(!unit.overrun);
    FUZZ_CHECK(answer.ok || answer.bytes.isEmpty());
    // The request went out once, as one single frame; the rest are the
    // link's flow controls, one after each frame of a longer answer.
    FUZZ_CHECK(!unit.sent.empty() && frameKind(unit.sent.front().mid(road.sendPrefix.size())) == 0);
    for (size_t i = 1; i < unit.sent.size(); ++i)
        FUZZ_CHECK(unit.sent[i] == road.sendPrefix + make({0x30, 0x01, 0x0A, 0, 0, 0, 0, 0}));
    return answer;
}

void roundTrip(const sRoad& road, cInput& input)
{
    const uint8_t blockSize = input.byte();
    const int pendingCount = input.byte() & 0x03;
    const int operations = input.byte() % (kMostOperations + 1);
    std::vector<uint8_t> script;
    for (int i = 0; i < operations * 3; ++i)
        script.push_back(input.byte());
    const QByteArray payload = input.rest().left(kMaxUds);
    if (payload.isEmpty())
        return;

    struct sFed {
        QByteArray message;
        int kind; // of a frame of the answer; -1 for noise
    };
    std::vector<sFed> feed;
    const int header = 4 + road.answerPrefix.size();
    static std::map<int, QByteArray> pendingFrames;
    if (pendingCount && !pendingFrames.count(road.protocol * 256 + road.config.obd29LocalAddr))
        pendingFrames[road.protocol * 256 + road.config.obd29LocalAddr] = framesFor(road, make({0x7F, 0x22, 0x78}), 0).front();
    for (int i = 0; i < pendingCount; ++i)
        feed.push_back({received(road.answerPrefix, pendingFrames[road.protocol * 256 + road.config.obd29LocalAddr]), 0});
    for (const QByteArray& frame : framesFor(road, payload, blockSize))
        feed.push_back({received(road.answerPrefix, frame), frameKind(frame)});

    int damages = 0;
    for (int i = 0; i < operations; ++i) {
        const uint8_t what = script[size_t(i) * 3];
        const size_t at = script[size_t(i) * 3 + 1] % (feed.size() + 1);
        const uint8_t argument = script[size_t(i) * 3 + 2];
        const bool inside = at < feed.size();
        switch (what % 8) {
        case 0:
            feed.insert(feed.begin() + long(at), {received(road.foreignPrefix, make({argument, 1, 2, 3, 4, 5, 6, 7})), -1});
            break;
        case 1:
            feed.insert(feed.begin() + long(at), {make({argument, 1, 2, 3, 4}).left(argument % 6), -1});
            break;
        case 2:
            feed.insert(feed.begin() + long(at), {received(road.mutePrefix, make({argument, 1, 2, 3, 4, 5, 6, 7})), -1});
            break;
        case 3:
            feed.insert(feed.begin() + long(at),
                        {received(road.answerPrefix, make({uint8_t(0x40 + argument % 0xC0), 1, 2, 3, 4, 5, 6, 7})), -1});
            break;
        default:
            if (!inside || damages == kMostDamages)
                break;
            ++damages;
            if (what % 8 == 4) {
                feed.erase(feed.begin() + long(at));
            } else if (what % 8 == 5) {
                feed.insert(feed.begin() + long(at), feed[at]);
            } else if (what % 8 == 6) {
                if (at + 1 < feed.size())
                    std::swap(feed[at], feed[at + 1]);
            } else if (argument & 0x80) {
                if (feed[at].kind == 2 && feed[at].message.size() > header)
                    feed[at].message[header] = char(0x20 | (argument & 0x0F));
            } else {
                feed[at].message.truncate(header + argument % 9);
            }
            break;
        }
    }

    sFakeAdapter unit;
    for (const sFed& fed : feed)
        unit.incoming.push_back(fed.message);
    const sAnswer answer = readAnswer(road, unit);
    if (answer.ok)
        FUZZ_CHECK(answer.bytes == payload);
    if (damages == 0)
        FUZZ_CHECK(answer.ok == (answersRequest(kReadUds, payload) && !isResponsePending(payload)));
}

// Queues the rest of the input as the unit's frames and its neighbours'.
// A flow control's separation time is set to none: the link waits it out,
// and a fuzzer must not sleep.
void queueRawFrames(const sRoad& road, cInput& input, sFakeAdapter& unit)
{
    for (int i = 0; i < kMostRawFrames && !input.empty(); ++i) {
        const uint8_t head = input.byte();
        QByteArray data = input.take(head & 0x0F);
        if (frameKind(data) == 3 && data.size() > 2)
            data[2] = 0;
        const int source = head >> 6;
        unit.incoming.push_back(
            received(source < 2 ? road.answerPrefix : source == 2 ? road.foreignPrefix : road.mutePrefix, data));
    }
}

void rawFrames(const sRoad& road, cInput& input)
{
    sFakeAdapter unit;
    queueRawFrames(road, input, unit);
    const sAnswer answer = readAnswer(road, unit);
    if (!answer.ok)
        return;
    FUZZ_CHECK(!answer.bytes.isEmpty() && answer.bytes.size() <= kMaxUds);

    // The frames the reader took, as the unit sent them: their last ones
    // carry the answer.
    const QByteArray from = make({0x00, 0x01, 0x02, 0x03}) + road.answerPrefix;
    std::vector<QByteArray> taken;
    for (const QByteArray& message : unit.read)
        if (message.startsWith(from) && frameKind(message.mid(from.size())) <= 3 && !passedOver(message.mid(from.size())))
            taken.push_back(message.mid(from.size()));
    for (const QByteArray& frame : taken)
        if (frame.size() > 8)
            return; // no CAN frame: nothing a CAN sender frames alike
    const std::vector<QByteArray> built = framesFor(road, answer.bytes, 0);
    FUZZ_CHECK(taken.size() >= built.size());
    const size_t first = taken.size() - built.size();
    for (size_t i = 0; i < built.size(); ++i) {
        const int length = meaningful(built[i], i, built.size(), answer.bytes.size());
        FUZZ_CHECK(taken[first + i].size() >= length && taken[first + i].left(length) == built[i].left(length));
    }
}

// A request too long for one frame, sent under the unit's flow control
// (raw frames): the frames sent are the request's own, in order, each
// consecutive frame allowed by the flow control read last (continue to
// send, and no more frames since it than its block size), and an answer is
// taken only after the whole request went out.
void sendUnderFlowControl(const sRoad& road, cInput& input)
{
    const int high = input.byte();
    const int n = 8 + ((high << 8) | input.byte()) % (kMaxUds - 7);
    QByteArray uds(n, 0);
    for (int i = 0; i < n; ++i)
        uds[i] = char(i * 13 + 7);
    sFakeAdapter unit;
    queueRawFrames(road, input, unit);
    unit.whenEmpty = [&road] { return endOfRead(road); };
    std::vector<size_t> readsBefore;
    unit.onSend = [&unit, &readsBefore](const QByteArray&) { readsBefore.push_back(unit.read.size()); };
    bool ok = false;
    {
        cLinkOnFake link(zantor::test::use(&unit), road.protocol, road.config);
        link.makeRequestCAN(link.request(uds), &ok, kTimeoutMs, 1);
    }
    zantor::test::use(nullptr);
    FUZZ_CHECK(!unit.overrun);

    const std::vector<QByteArray> own = framesFor(road, uds, 0);
    const QByteArray from = make({0x00, 0x01, 0x02, 0x03}) + road.answerPrefix;
    const QByteArray mute = make({0x00, 0x01, 0x02, 0x03}) + road.mutePrefix;
    size_t sent = 0;
    int sinceFlow = 0;
    for (; sent < unit.sent.size() && sent < own.size(); ++sent) {
        const QByteArray data = unit.sent[sent].mid(road.sendPrefix.size());
        if (frameKind(data) == 3)
            break; // the link's own flow control: the request is over
        FUZZ_CHECK(data == own[sent]);
        if (sent == 0)
            continue;
        QByteArray flow;
        for (size_t r = 0; r < readsBefore[sent]; ++r) {
            const QByteArray& message = unit.read[r];
            if ((message.startsWith(from) || (road.mutePasses && message.startsWith(mute)))
                && frameKind(message.mid(from.size())) <= 3)
                flow = message.mid(from.size());
        }
        FUZZ_CHECK(frameKind(flow) == 3 && (at(flow, 0) & 0x07) == 0);
        sinceFlow = readsBefore[sent] == readsBefore[sent - 1] ? sinceFlow + 1 : 1;
        FUZZ_CHECK(at(flow, 1) == 0 || sinceFlow <= at(flow, 1));
    }
    if (ok)
        FUZZ_CHECK(sent == own.size());
}

void j1939Messages(cInput& input)
{
    sFakeAdapter unit;
    unit.errorText = input.take(input.byte() % 81);
    for (int i = 0; i < kMostRawFrames && !input.empty(); ++i)
        unit.incoming.push_back(input.take(input.byte()));
    // Reads past the end fail, and so does the send that follows.
    unit.failSendsWhenEmpty = true;
    bool ok = false;
    QByteArray request;
    QByteArray answer;
    QString errorText;
    {
        cLinkOnFake link(zantor::test::use(&unit), cCanLink::PROTOCOL_J1939);
        request = readRequest(link);
        answer = link.makeRequestJ1939(request, &ok, kTimeoutMs);
        errorText = link.rp1210ErrorText(7);
    }
    const sRP1210Api api = zantor::test::use(&unit);
    const QString errorString = rp1210ErrorString(7, api);
    zantor::test::use(nullptr);

    FUZZ_CHECK(!unit.overrun && unit.sent.size() <= 10);
    for (const QByteArray& sent : unit.sent)
        FUZZ_CHECK(sent == request);
    if (!ok) {
        FUZZ_CHECK(answer.isEmpty());
    } else {
        FUZZ_CHECK(!unit.read.empty() && answer == unit.read.back().mid(10));
        std::vector<QByteArray> own;
        for (const QByteArray& message : unit.read)
            if (answersRequest(kReadUds, message.mid(10)))
                own.push_back(message.mid(10));
        if (isResponsePending(answer)) {
            FUZZ_CHECK(own.size() > size_t(kMostPending));
            for (size_t i = own.size() - kMostPending - 1; i < own.size(); ++i)
                FUZZ_CHECK(isResponsePending(own[i]));
        }
    }
    // The adapter's error text, no further than its end.
    const int end = unit.errorText.indexOf('\0');
    const QString text = QString::fromLatin1(end < 0 ? unit.errorText : unit.errorText.left(end));
    FUZZ_CHECK(errorText == text + QStringLiteral(" (7)"));
    FUZZ_CHECK(errorString == errorText);
}

// The frames of the other CAN helpers read back as they were built.
void helperFrames(uint8_t blockSize)
{
    QCanBusFrame frame;
    FUZZ_CHECK(devicelib::can::makeFlowFrame(devicelib::can::CAN_11BIT, blockSize, frame));
    const sIsoTpFrame flow = parseIsoTpFrame(received(make({0x00, 0x07, 0x68}), frame.payload()), false);
    FUZZ_CHECK(flow.valid && flow.frameType == 3 && flow.flowStatus == 0 && flow.blockSize == blockSize
               && stMinToMicroseconds(flow.separationTime) == 16000);
    FUZZ_CHECK(devicelib::can::makeSessionFrame(devicelib::can::CAN_29BIT, frame));
    const sIsoTpFrame session = parseIsoTpFrame(received(make({0x01, 0x18, 0xDA, 0x4A, 0xF1}), frame.payload()), false);
    FUZZ_CHECK(session.valid && session.frameType == 0 && session.data == make({0x10, 0x01}));
    FUZZ_CHECK(stMinToMicroseconds(blockSize) <= 127000);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietStart();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cInput input(data, size);
    const uint8_t choice = input.byte();
    helperFrames(choice);
    const int road = choice & 0x07;
    if (road >= 4) {
        j1939Messages(input);
        return 0;
    }
    switch ((choice >> 3) & 0x03) {
    case 0:
        roundTrip(roadFor(road), input);
        break;
    case 2:
        sendUnderFlowControl(roadFor(road), input);
        break;
    default:
        rawFrames(roadFor(road), input);
        break;
    }
    return 0;
}
