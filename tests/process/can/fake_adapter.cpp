/*
 * Stands in for an RP1210 driver inside the test process. `use` fills a table with plain
 * functions, which carry no context of their own and so reach the test's adapter through one
 * file-wide pointer. What the link sends is recorded and shown to `onSend`; what it reads comes
 * off the front of `incoming`, or from `whenEmpty` once that queue is dry. The pointer does not
 * own the adapter, so `use(nullptr)` belongs before the adapter goes out of scope.
 */
#include "tests/process/can/fake_adapter.h"

#include "process/can/byte_helpers.h"

#include <algorithm>
#include <cstring>

namespace zantor::test {

namespace {

// Far above what any request of the link may read (10 attempts of 201
// pending answers, three times, for each of a few dozen requests): more
// reads mean a loop without end.
constexpr size_t kMostReads = 200000;

sFakeAdapter* current = nullptr;

int16_t connect(void*, int16_t, const char*, int32_t, int32_t, int16_t)
{
    return 1;
}

int16_t disconnect(int16_t)
{
    return 0;
}

int16_t send(int16_t, char* message, int16_t size, int16_t, int16_t)
{
    if (!current || !message || size <= 0)
        return 1;
    // Checked before the message is recorded, so a send refused here leaves no entry in `sent` and
    // does not reach `onSend`.
    if (current->failSendsWhenEmpty && current->incoming.empty())
        return 1;
    const QByteArray bytes(message, size);
    current->sent.push_back(bytes);
    if (current->onSend)
        current->onSend(bytes);
    return 0;
}

int16_t read(int16_t, char* buffer, int16_t bufferSize, int16_t)
{
    if (!current || !buffer || bufferSize <= 0)
        return -1;
    // Counts the messages handed over; a read that fails adds nothing to the list.
    if (current->read.size() >= kMostReads)
        current->overrun = true;
    if (current->overrun)
        return -1;
    QByteArray message;
    if (!current->incoming.empty()) {
        message = current->incoming.front();
        current->incoming.pop_front();
    } else if (current->whenEmpty) {
        message = current->whenEmpty();
    }
    if (message.isEmpty())
        return -1;
    // An adapter hands over no more than the buffer holds.
    message.truncate(bufferSize);
    std::memcpy(buffer, message.constData(), size_t(message.size()));
    current->read.push_back(message);
    return current->claimedSize ? current->claimedSize : int16_t(message.size());
}

int16_t command(int16_t, int16_t, char*, int16_t)
{
    return 0;
}

void version(char*, char*, char*, char*) {}

int16_t errorMessage(int16_t, char* text)
{
    if (!current || !text)
        return 1;
    const QByteArray& own = current->errorText;
    std::memcpy(text, own.constData(), size_t(std::min(own.size(), 80)));
    return 0;
}

int16_t hardware(int16_t, char*, int16_t, int16_t)
{
    return 0;
}

} // namespace

sRP1210Api use(sFakeAdapter* adapter)
{
    current = adapter;
    sRP1210Api api;
    api.clientConnect = connect;
    api.clientDisconnect = disconnect;
    api.sendMessage = send;
    api.readMessage = read;
    api.sendCommand = command;
    api.readVersion = version;
    api.getErrorMsg = errorMessage;
    api.getHardwareStatus = hardware;
    return api;
}

QByteArray received(const QByteArray& identified, const QByteArray& data)
{
    // For example, 000778 with the data 0362FD0F gives 00 01 02 03 00 07 78 03 62 FD 0F.
    return canbytes::make({0x00, 0x01, 0x02, 0x03}) + identified + data;
}

cLinkOnFake::cLinkOnFake(const sRP1210Api& api, uint8_t protocol, const sConfig& config)
{
    setConfig(config);
    setTimeScale(1e-9);
    attachAdapter(api, 1, protocol);
}

} // namespace zantor::test
