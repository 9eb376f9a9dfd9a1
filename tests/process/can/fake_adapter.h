#pragma once
// An RP1210 adapter inside the test program, for what the simulated ECU
// cannot send (frames no unit should send) and for the fuzz harnesses: the
// link's entry points lead here, every read is answered at once (from the
// queue, else by `whenEmpty`), and every message the link sends is kept and
// shown to `onSend`, which may queue the unit's reaction. No read ever
// waits, so the link's time-outs never run out.
#include "devicelib/rp1210_api.h"
#include "process/can/can_link.h"

#include <QByteArray>
#include <deque>
#include <functional>
#include <vector>

namespace zantor::test {

struct sFakeAdapter {
    std::deque<QByteArray> incoming;
    // What a read gets when nothing is queued; an empty array is an adapter
    // read error (the link then reads on until its time-out, so a harness
    // gives one only where the link stops reading after it).
    std::function<QByteArray()> whenEmpty;
    std::function<void(const QByteArray&)> onSend;
    // Sends fail (error 1) once the queue is empty and this is set.
    bool failSendsWhenEmpty = false;
    // When set, what every read reports as the message's size in place of
    // the bytes it wrote: an adapter that claims more than the buffer holds.
    int16_t claimedSize = 0;
    // The adapter's text for every error code (RP1210 promises 80 bytes at most).
    QByteArray errorText = QByteArrayLiteral("adapter error");

    std::vector<QByteArray> sent;
    std::vector<QByteArray> read;
    // Set when the link read far more than any request may (a loop without
    // end); from then on every read fails.
    bool overrun = false;
};

// Makes `adapter` the current one (nullptr: none) and returns the entry
// points that lead to it. One adapter is current at a time.
sRP1210Api use(sFakeAdapter* adapter);

// A message as the adapter hands it over: a 4-byte time stamp, then
// `identified` (format byte and identifier, or a J1939 header) and the data.
QByteArray received(const QByteArray& identified, const QByteArray& data);

// A link on the current adapter with `config`'s addresses and the protocol
// given, its pauses at their shortest.
class cLinkOnFake : public cCanLink {
public:
    cLinkOnFake(const sRP1210Api& api, uint8_t protocol, const sConfig& config = sConfig());

protected:
    // The queue holds the unit's reaction to the coming request, and an
    // adapter that answers every read would never run dry: nothing to drop.
    int discardWaiting() override { return 0; }
};

} // namespace zantor::test
