#pragma once
// A host for the plug-in framework in one process and no time: the unit on
// the CLI (and log) handle is the fuzzer's bytes, handed out as fast as the framework
// reads them (in chunks of a chosen size), after an echo of each request
// when the unit is set to echo. A read that finds nothing left moves a
// clock of our own on by its wait, so every time-out passes at once and
// the same input always takes the same road. Host allocations and locks are
// counted, so that a harness can check both are back to none after a call;
// every log line is formatted in full (so a bad argument is read) and may
// be kept. All but the unit's port is the shared test host
// (tests/support/plugin_host.h) on its own clock.
#include "plugman/rt_plugin_api.h"

#include <QByteArray>

#include <vector>

namespace fuzzhost {

// One request as the unit saw it and the bytes the framework read after
// writing it (up to the next request).
struct Exchange {
    QByteArray request;
    QByteArray read;
};

struct Unit {
    QByteArray stream; // what the unit sends, in order
    int pos = 0;
    bool echo = true;      // the unit echoes each request (CRs left out)
    int chunkMax = 0;      // most bytes one read hands out; 0: no limit
    bool failAtEnd = false; // a read that finds nothing left fails
    QByteArray queued;     // echo not yet read
    std::vector<Exchange> exchanges;
    bool lineOpen = false; // the last write did not end its request line
    int retries = 1;       // the "Cli retries in test mode" setting
    bool keepLog = false;  // keep the framework's log lines in `log`
    std::vector<QByteArray> log;
};

// Starts quietly (fuzz::quietStart) and binds the framework to this host,
// once per process.
void start();
// Forgets everything of the last input: unit, context records, clock.
void reset();
Unit& unit();
rt_io_device_t device();
rt_ctx_t context();

// Host allocations not yet freed, and locks taken and not released.
int liveAllocations();
int locksHeld();

// The bytes read after the last request written (empty when none).
const QByteArray& lastAnswer();

} // namespace fuzzhost
