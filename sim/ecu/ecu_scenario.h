#pragma once
// What the simulated ECU is: its addressing, its data, its security
// constants and the faults it plays, read from a scenario INI file.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace simecu {

enum class eAddressing { Bit11, Bit29, J1939 };

struct sSecurityConstants {
    uint16_t mode1Mask = 0;
    uint16_t mode1Start = 0;
    uint8_t mode1FirstSelectorBit = 0;
    uint16_t mode1FirstSetValue = 0;
    uint16_t mode1FirstClearValue = 0;
    uint8_t mode1SecondSelectorBit = 0;
    uint16_t mode1SecondSetValue = 0;
    uint16_t mode1SecondClearValue = 0;
    uint32_t mode2Mask = 0;
    std::vector<uint8_t> mode3Key;
};

struct sScenario {
    // [bus]
    uint16_t busPort = 0;   // 0: ZANTOR_CANBUS_PORT
    bool hostBus = false;   // start the hub itself

    // [ecu]
    eAddressing addressing = eAddressing::Bit11;
    uint16_t requestId = 0x768;
    uint16_t responseId = 0x778;
    uint8_t toolAddress = 0xF1;
    uint8_t ecuAddress = 0x4A;
    bool silent = false;
    int pendingCount = 0;                 // 0x78 answers before each answer
    std::vector<uint8_t> pendingServices; // empty: every service
    int foreignPeriodMs = 0;
    struct sForeignId {
        uint32_t id;
        bool extended;
    };
    std::vector<sForeignId> foreignIds;
    // The foreign frames also go out right before each answer, so one is
    // sure to come while the tool reads.
    bool foreignBeforeAnswer = false;
    uint8_t fcBlockSize = 0;
    uint8_t fcStMin = 0;
    int fcWaitCount = 0;                  // flow-control "wait" frames before "continue"
    bool fcOverflow = false;
    bool wrongSequenceOnce = false;       // one multi-frame answer repeats a consecutive frame
    int selfTestMs = 0;                   // self-test runs this long after session 0x04
    std::vector<uint16_t> writesNotKept;  // acknowledged writes that leave the data as it was
    // Writes of these identifiers are kept padded with zero bytes to the size given.
    std::map<uint16_t, size_t> padWrites;
    // Answers to reads by name (positive and negative) come this late the
    // first time each of `lateNames` is read (every name when the list is
    // empty), as from a unit held up by a slow first look-up; a repeat of
    // the request is answered at once.
    int lateByNameMs = 0;
    std::vector<std::string> lateNames;
    // Every read by name, repeats included, comes `lateByNameMs` late and in
    // the order taken, as through a hub that holds each request.
    bool lateEveryRead = false;
    int pendingGapMs = 0;                 // between pending answers, and before the answer after them
    // After this many acknowledged writes the ECU restarts by itself: what
    // was written since it started or was last reset on request is lost and
    // the session falls back to the default one, locked. 0: never.
    int resetAfterWrites = 0;

    // [refuse] requests the ECU answers negatively, not at all, or with a
    // frame no reader can take.
    static constexpr int kNoAnswer = -1;
    static constexpr int kGarbled = -2; // a lone consecutive frame (ISO-TP; silence on J1939)
    struct sRefusal {
        uint8_t service = 0;
        int identifier = -1; // -1: any request of the service
        int code = kNoAnswer; // the negative-response code, kNoAnswer or kGarbled
        int times = -1;       // the first this many matching requests; -1: all
    };
    std::vector<sRefusal> refusals;

    // [security]
    int mode = 1;
    uint8_t seedSubFunction = 3;
    uint8_t keySubFunction = 4;
    std::vector<uint8_t> seed;            // empty: a fresh non-zero seed each time
    int seedRefusals = 0;                 // 7F 27 7F to this many seed requests
    bool shortSeed = false;               // the seed answer lacks its last byte
    bool gateReads = false;               // reads by name need the unlock too
    sSecurityConstants constants;

    // [data] identifier -> bytes; [params] name -> value; [dtc] records
    std::map<uint16_t, std::vector<uint8_t>> data;
    std::map<std::string, std::string> params;
    std::vector<uint8_t> dtcRecords;
};

// Built-in data a unit answers with unless the scenario says otherwise.
sScenario defaultScenario();
// `ok` false (with `error` set) when the file cannot be read or a value is wrong.
sScenario loadScenario(const std::string& path, bool* ok, std::string* error);

} // namespace simecu
