// Our RP1210 adapter library over the virtual CAN bus. Each client owns a
// member port on the bus and a reader thread that turns the frames it may
// see into RP1210 messages in its receive queue.
//
// Environment: ZANTOR_CANBUS_PORT names the bus (required to connect);
// ZANTOR_RP1210_REFUSE_PROTOCOL ("CAN" or "J1939") refuses that client
// protocol; ZANTOR_RP1210_FAIL_COMMANDS, a comma list of command numbers,
// makes those commands fail; ZANTOR_RP1210_FAIL_DISCONNECT (any non-empty
// value) makes RP1210_ClientDisconnect answer an error after it has released
// the client. So tests can walk the tool's failure branches.
#include "sim/canbus/can_bus.h"
#include "sim/canbus/j1939.h"
#include "sim/rp1210/rp1210_codes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// C linkage keeps the plain function names a caller looks up, and default visibility exports them
// even if the build hides other symbols.
#define RP1210_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Client ids are indexes into g_clients, so they run from 0 to 15 and cannot be mistaken for an
// error code, the lowest of which is 129.
constexpr int kMaxClients = 16;
constexpr size_t kMaxQueue = 4096;

// The flags choose which fields are compared: 0x01 the PGN, 0x04 the source, 0x08 the destination.
// With none of these set, an active filter passes everything.
struct sJ1939Filter {
    bool active = false;
    uint8_t flags = 0;
    uint32_t pgn = 0;
    uint8_t source = 0;
    uint8_t destination = 0;
};

// One connected client. The mutex guards the queue, the disconnected flag and the receive
// settings. The reassembler belongs to the reader thread alone, and j1939 and start are set before
// that thread begins, so these need no lock.
struct sClient {
    bool j1939 = false;
    simcan::cBusPort port;
    std::thread reader;
    // Atomic because the reader loop tests it without taking the mutex.
    std::atomic<bool> stop {false};
    std::chrono::steady_clock::time_point start;

    std::mutex mutex;
    // Told when a message is queued and when the client is disconnected.
    std::condition_variable arrived;
    std::deque<std::vector<uint8_t>> queue;
    bool disconnected = false;
    // Starts false, so a new client receives nothing until a command opens the filters or sets a
    // J1939 filter.
    bool filtersPass = false;
    bool receiveOn = true;
    sJ1939Filter filter;
    simcan::cJ1939Reassembler reassembler;
};

// Guards the slot table only. It is never held together with a client's mutex, which rules out a
// deadlock between the two; keep it that way.
std::mutex g_clientsMutex;
// Shared, so a call still running on a client keeps it alive while another
// thread disconnects it.
std::shared_ptr<sClient> g_clients[kMaxClients];

// Tells whether a comma list in the environment holds the word. An unset variable holds nothing.
// It is read on each call, so a test can change it between calls.
bool envListHas(const char* variable, const std::string& word)
{
    const char* text = std::getenv(variable);
    if (!text)
        return false;
    // Commas around both list and word force a whole match: "13,47" becomes ",13,47,", in which
    // ",3," is not found. Spaces are not trimmed.
    std::string list = std::string(",") + text + ",";
    return list.find("," + word + ",") != std::string::npos;
}

void putBigEndian32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

// Milliseconds since the client connected. The 32-bit value wraps after about 49.7 days.
uint32_t timestampOf(const sClient& client)
{
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - client.start).count());
}

// Needs the client's mutex held. An active filter takes the place of filtersPass, and every field
// it flags has to match.
bool j1939Passes(const sClient& client, const simcan::sJ1939Message& message)
{
    if (!client.filter.active)
        return client.filtersPass;
    const sJ1939Filter& f = client.filter;
    if ((f.flags & 0x01) && f.pgn != message.pgn)
        return false;
    if ((f.flags & 0x04) && f.source != message.source)
        return false;
    if ((f.flags & 0x08) && f.destination != message.destination)
        return false;
    return true;
}

// Takes the mutex itself, so the caller must not hold it. When 4096 messages wait, the oldest
// makes room for the new one.
void enqueue(sClient& client, std::vector<uint8_t> message)
{
    std::lock_guard<std::mutex> lock(client.mutex);
    if (client.queue.size() >= kMaxQueue)
        client.queue.pop_front();
    client.queue.push_back(std::move(message));
    client.arrived.notify_all();
}

// Body of the reader thread. The bare pointer stays valid because RP1210_ClientDisconnect joins
// this thread before it lets go of the client.
void readerLoop(sClient* client)
{
    while (!client->stop) {
        simcan::sFrame frame;
        // The limited wait brings the loop back to its stop test even when the bus is quiet.
        if (!client->port.receive(frame, 50)) {
            // A bus that went away stays silent: wait for the disconnection.
            if (client->port.isClosed()) {
                std::unique_lock<std::mutex> lock(client->mutex);
                // Sleeping here avoids spinning on a closed port. The flag is set under the same
                // mutex, so the wake-up cannot be missed.
                client->arrived.wait(lock, [client] { return client->disconnected; });
                return;
            }
            continue;
        }
        std::vector<uint8_t> message;
        // Each message starts with the time, high byte first. A J1939 message made of several
        // frames carries the time of the frame that completed it.
        putBigEndian32(message, timestampOf(*client));
        if (!client->j1939) {
            bool pass;
            {
                // The lock covers only the look at the flags and has to end before enqueue, which
                // locks the same mutex again.
                std::lock_guard<std::mutex> lock(client->mutex);
                pass = client->filtersPass && client->receiveOn;
            }
            if (!pass)
                continue;
            const uint32_t id = frame.identifier();
            // A type byte and then the identifier, high byte first: standard 0x123 becomes 00 01
            // 23. With 8 data bytes a standard message is 4 + 1 + 2 + 8 = 15 bytes, an extended
            // one 17.
            if (frame.extended()) {
                message.push_back(1);
                putBigEndian32(message, id);
            } else {
                message.push_back(0);
                message.push_back(uint8_t(id >> 8));
                message.push_back(uint8_t(id));
            }
            message.insert(message.end(), frame.data, frame.data + frame.length);
            enqueue(*client, std::move(message));
            continue;
        }
        simcan::sJ1939Message j1939;
        // Fed before the filters are asked, so a multi-frame message is followed from its start
        // even if reception is switched on midway. Until a message is complete there is nothing to
        // queue.
        if (!client->reassembler.feed(frame, j1939))
            continue;
        {
            std::lock_guard<std::mutex> lock(client->mutex);
            if (!client->receiveOn || !j1939Passes(*client, j1939))
                continue;
        }
        // The PGN goes low byte first, unlike the time before it: 0xFEEE becomes EE FE 00. With
        // priority, source and destination, the data starts at byte 10.
        message.push_back(uint8_t(j1939.pgn));
        message.push_back(uint8_t(j1939.pgn >> 8));
        message.push_back(uint8_t(j1939.pgn >> 16));
        message.push_back(j1939.priority);
        message.push_back(j1939.source);
        message.push_back(j1939.destination);
        message.insert(message.end(), j1939.data.begin(), j1939.data.end());
        enqueue(*client, std::move(message));
    }
}

// Returns a shared copy, so the client outlives a disconnection during the call. A number out of
// range and a free slot both give null.
std::shared_ptr<sClient> clientOf(int16_t clientId)
{
    std::lock_guard<std::mutex> lock(g_clientsMutex);
    if (clientId < 0 || clientId >= kMaxClients)
        return nullptr;
    return g_clients[clientId];
}

// Takes the layout of a received CAN message without the time: type, identifier with its high byte
// first, data.
int16_t sendCanMessage(sClient& client, const uint8_t* bytes, int16_t size)
{
    if (size < 1)
        return rp1210::kErrMessageTooLong;
    const bool extended = bytes[0] == 1;
    const int idSize = extended ? 4 : 2;
    // Allows 0 to 8 data bytes: 3 to 11 bytes in all for a standard frame, 5 to 13 for an extended
    // one. Too short gets the same error as too long.
    if (size < 1 + idSize || size > 1 + idSize + 8)
        return rp1210::kErrMessageTooLong;
    uint32_t id = 0;
    for (int i = 0; i < idSize; ++i)
        id = (id << 8) | bytes[1 + i];
    const simcan::sFrame frame = simcan::makeFrame(id, extended, bytes + 1 + idSize, size_t(size - 1 - idSize));
    return client.port.send(frame) ? 0 : rp1210::kErrMessageNotSent;
}

// Takes three PGN bytes, low byte first, then priority, source, destination and data. Exactly 6
// bytes make a message without data.
int16_t sendJ1939Message(sClient& client, const uint8_t* bytes, int16_t size)
{
    if (size < 6 || size_t(size - 6) > simcan::kJ1939MaxData)
        return rp1210::kErrMessageTooLong;
    simcan::sJ1939Message message;
    message.pgn = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16);
    // A J1939 priority has three bits, so the higher ones are masked off.
    message.priority = uint8_t(bytes[3] & 0x07);
    message.source = bytes[4];
    message.destination = bytes[5];
    message.data.assign(bytes + 6, bytes + size);
    // Long data goes out as several frames. A failure stops the rest, but the frames already sent
    // stay on the bus.
    for (const simcan::sFrame& frame : simcan::j1939Frames(message))
        if (!client.port.send(frame))
            return rp1210::kErrMessageNotSent;
    return 0;
}

} // namespace

RP1210_EXPORT int16_t RP1210_ClientConnect(void* /*hwnd*/, int16_t /*deviceId*/, const char* protocol,
                                           int32_t /*txBufferSize*/, int32_t /*rxBufferSize*/,
                                           int16_t /*isAppPacketizing*/)
{
    if (!protocol)
        return rp1210::kErrInvalidProtocol;
    const std::string name(protocol);
    // Anything from the first colon on is cut off and ignored: "J1939:Baud=250" gives "J1939".
    // Without a colon the whole name is used.
    const std::string base = name.substr(0, name.find(':'));
    if (base != "CAN" && base != "J1939")
        return rp1210::kErrInvalidProtocol;
    if (envListHas("ZANTOR_RP1210_REFUSE_PROTOCOL", base))
        return rp1210::kErrConnectNotAllowed;
    auto client = std::make_shared<sClient>();
    client->j1939 = base == "J1939";
    client->start = std::chrono::steady_clock::now();
    // Opened before a slot is looked for. If this fails or no slot is free, no thread has started
    // yet and the client simply goes away on return.
    if (!client->port.open(simcan::busPortFromEnvironment()))
        return rp1210::kErrHardwareNotResponding;
    std::lock_guard<std::mutex> lock(g_clientsMutex);
    for (int16_t id = 0; id < kMaxClients; ++id) {
        if (g_clients[id])
            continue;
        sClient* raw = client.get();
        // Started only once a slot is certain, since destroying a client whose thread is still
        // joinable would end the process. The table lock keeps others from the slot until it is
        // filled.
        client->reader = std::thread(readerLoop, raw);
        g_clients[id] = std::move(client);
        // The lowest free slot is taken, so the id of a disconnected client is given out again.
        return id;
    }
    return rp1210::kErrClientAreaFull;
}

RP1210_EXPORT int16_t RP1210_ClientDisconnect(int16_t clientId)
{
    std::shared_ptr<sClient> client;
    {
        std::lock_guard<std::mutex> lock(g_clientsMutex);
        if (clientId < 0 || clientId >= kMaxClients || !g_clients[clientId])
            return rp1210::kErrInvalidClientId;
        // Moving the pointer out empties the slot at once: later calls with this id, a second
        // disconnect included, get the invalid id error.
        client = std::move(g_clients[clientId]);
    }
    {
        std::lock_guard<std::mutex> lock(client->mutex);
        // Set under the mutex and before the wake-up, so both a blocked read and a reader waiting
        // on a closed port see it.
        client->disconnected = true;
    }
    client->arrived.notify_all();
    client->stop = true;
    // Joined without holding a mutex, because the reader may need the client's mutex to finish.
    // The port is closed afterwards, when the reader no longer uses it.
    if (client->reader.joinable())
        client->reader.join();
    client->port.close();
    const char* failDisconnect = std::getenv("ZANTOR_RP1210_FAIL_DISCONNECT");
    return failDisconnect && *failDisconnect ? int16_t(rp1210::kErrHardwareNotResponding) : int16_t(0);
}

// Returns 0 or a positive error code. The caller's choice of notification or blocking is ignored;
// the result is known when the port has taken the frames.
RP1210_EXPORT int16_t RP1210_SendMessage(int16_t clientId, char* message, int16_t messageSize,
                                         int16_t /*notifyStatusOnTx*/, int16_t /*blockOnSend*/)
{
    const std::shared_ptr<sClient> client = clientOf(clientId);
    if (!client)
        return rp1210::kErrInvalidClientId;
    if (!message)
        return rp1210::kErrMessageTooLong;
    const auto* bytes = reinterpret_cast<const uint8_t*>(message);
    return client->j1939 ? sendJ1939Message(*client, bytes, messageSize) : sendCanMessage(*client, bytes, messageSize);
}

// Returns the message size, 0 when nothing waits, or an error code negated so that it cannot be
// taken for a size.
RP1210_EXPORT int16_t RP1210_ReadMessage(int16_t clientId, char* message, int16_t bufferSize, int16_t blockOnRead)
{
    const std::shared_ptr<sClient> client = clientOf(clientId);
    if (!client)
        return int16_t(-rp1210::kErrInvalidClientId);
    std::unique_lock<std::mutex> lock(client->mutex);
    const auto readable = [&client] { return client->disconnected || !client->queue.empty(); };
    // Waits at most one second and releases the mutex meanwhile, so enqueue can get in. The result
    // is not needed, as the checks below look at the state itself.
    if (blockOnRead)
        client->arrived.wait_for(lock, std::chrono::seconds(1), readable);
    // A read that waited while its client was disconnected ends at once.
    if (client->disconnected)
        return int16_t(-rp1210::kErrInvalidClientId);
    if (client->queue.empty())
        return 0;
    std::vector<uint8_t> front = std::move(client->queue.front());
    // Removed before the size check, so a message that does not fit the buffer is not offered
    // again.
    client->queue.pop_front();
    if (!message || bufferSize < 0 || front.size() > size_t(bufferSize))
        return int16_t(-rp1210::kErrMessageTooLong);
    std::memcpy(message, front.data(), front.size());
    return int16_t(front.size());
}

RP1210_EXPORT int16_t RP1210_SendCommand(int16_t commandNumber, int16_t clientId, char* clientCommand,
                                         int16_t messageSize)
{
    const std::shared_ptr<sClient> client = clientOf(clientId);
    if (!client)
        return rp1210::kErrInvalidClientId;
    // Tested before the command touches anything, so a forced failure leaves the client's settings
    // as they were.
    if (envListHas("ZANTOR_RP1210_FAIL_COMMANDS", std::to_string(commandNumber)))
        return rp1210::kErrInvalidCommand;
    const auto* args = reinterpret_cast<const uint8_t*>(clientCommand);
    // Held for the whole switch, so the reader never sees a filter that is only half replaced.
    std::lock_guard<std::mutex> lock(client->mutex);
    switch (commandNumber) {
    case rp1210::kCmdSetAllFiltersToPass:
        client->filtersPass = true;
        // An active filter would otherwise still override filtersPass.
        client->filter.active = false;
        return 0;
    case rp1210::kCmdSetMessageReceive:
        if (!args || messageSize < 1)
            return rp1210::kErrInvalidCommand;
        // While off, new messages are dropped rather than stored; those already queued can still
        // be read.
        client->receiveOn = args[0] != 0;
        return 0;
    case rp1210::kCmdSetJ1939Filters:
        if (!client->j1939)
            return rp1210::kErrCommandNotSupported;
        if (!args || messageSize < 7)
            return rp1210::kErrInvalidCommand;
        // A client has one filter, so a further command replaces it. The PGN is in bytes 1 to 3,
        // low byte first; byte 4 is not used.
        client->filter.active = true;
        client->filter.flags = args[0];
        client->filter.pgn = uint32_t(args[1]) | (uint32_t(args[2]) << 8) | (uint32_t(args[3]) << 16);
        client->filter.source = args[5];
        client->filter.destination = args[6];
        return 0;
    case rp1210::kCmdProtectJ1939Address: {
        if (!client->j1939)
            return rp1210::kErrCommandNotSupported;
        // One address byte and the 8-byte J1939 name.
        if (!args || messageSize < 9)
            return rp1210::kErrInvalidCommand;
        simcan::sJ1939Message claim;
        claim.pgn = simcan::kPgnAddressClaim;
        claim.source = args[0];
        claim.destination = simcan::kGlobalAddress;
        claim.data.assign(args + 1, args + 9);
        // The claim is sent once, to all nodes. The address is not stored in the client, and later
        // messages use the source their caller gives.
        for (const simcan::sFrame& frame : simcan::j1939Frames(claim))
            if (!client->port.send(frame))
                return rp1210::kErrMessageNotSent;
        return 0;
    }
    // Checks the arguments and changes nothing on the bus. Clients of the J1939 protocol are
    // refused.
    case rp1210::kCmdSetCanBitRate:
        if (client->j1939 || !args || messageSize < 2 || (args[1] != 5 && args[1] != 6))
            return rp1210::kErrInvalidCommand;
        return 0;
    // Accepted for form only: the wait in RP1210_ReadMessage stays one second.
    case rp1210::kCmdSetBlockingTimeout:
        return args && messageSize >= 2 ? 0 : int16_t(rp1210::kErrInvalidCommand);
#ifdef ZANTOR_ADAPTER_AUTORESET
    case rp1210::kCmdVendorAutoResetOnBusOff:
        return args && messageSize >= 1 ? 0 : int16_t(rp1210::kErrInvalidCommand);
#endif
    default:
        return rp1210::kErrCommandNotSupported;
    }
}

// Each version part is a one-digit string, so a buffer needs 2 bytes. A null pointer skips that
// part.
RP1210_EXPORT void RP1210_ReadVersion(char* dllMajor, char* dllMinor, char* apiMajor, char* apiMinor)
{
    const char* values[4] = {"1", "0", "3", "0"};
    char* targets[4] = {dllMajor, dllMinor, apiMajor, apiMinor};
    for (int i = 0; i < 4; ++i)
        if (targets[i])
            std::strcpy(targets[i], values[i]);
}

// Expects the positive code, so a result of RP1210_ReadMessage has to be negated first. The
// longest text needs 28 bytes with its end mark. For an unknown code the buffer is left untouched.
RP1210_EXPORT int16_t RP1210_GetErrorMsg(int16_t errorCode, char* message)
{
    if (!message)
        return rp1210::kErrCodeNotFound;
    for (const rp1210::sErrorText& entry : rp1210::kErrorTexts)
        if (entry.code == errorCode) {
            std::strcpy(message, entry.text);
            return 0;
        }
    return rp1210::kErrCodeNotFound;
}

#ifndef ZANTOR_ADAPTER_WITHOUT_HARDWARE_STATUS
RP1210_EXPORT int16_t RP1210_GetHardwareStatus(int16_t clientId, char* info, int16_t infoSize, int16_t /*block*/)
{
    const std::shared_ptr<sClient> client = clientOf(clientId);
    if (!client)
        return rp1210::kErrInvalidClientId;
    if (!info || infoSize < 16)
        return rp1210::kErrMessageTooLong;
    // Clears the fields not set below and gives the client count in byte 1 its zero to start from.
    std::memset(info, 0, 16);
    // Byte 0: hardware present and connected to the bus.
    info[0] = client->port.isOpen() ? 0x03 : 0x00;
    {
        // Byte 2: messages waiting for this client (at most 255), so a test
        // can tell that a frame has reached it without reading it.
        std::lock_guard<std::mutex> lock(client->mutex);
        // Capped to fit one byte: 300 waiting messages show as 255.
        info[2] = char(std::min<size_t>(client->queue.size(), 255));
    }
    std::lock_guard<std::mutex> lock(g_clientsMutex);
    // Counts the connected clients of the whole library, the asking one included.
    for (const auto& slot : g_clients)
        if (slot)
            ++info[1];
    return 0;
}
#endif
