#pragma once
// What the CAN road needs to reach the unit's data: the security-access mode
// and sub-functions and the UDS data identifiers. Every pass starts from the
// defaults; a CAN pass may replace them with what the unit reports.
#include <atomic>
#include <cstdint>

struct sProcessSettings {
    struct sGSMInfo {
        enum eICCIDFormat : uint8_t { HEX = 0, ASCII = 1 };
    };

    uint8_t mode = 1;
    std::atomic<uint8_t> seedSubFunction {3};
    std::atomic<uint8_t> keySubFunction {4};
    std::atomic<uint16_t> startStateId {0x5501};
    std::atomic<uint16_t> paramByNameId {0xFD0F};
    std::atomic<uint16_t> vinId {0xF190};
    std::atomic<uint16_t> vehicleTypeId {0xFD01};
    std::atomic<uint16_t> fuelTypeId {0xFD02};
    std::atomic<uint16_t> selfTestBusyId {0x5500};
    std::atomic<uint16_t> overthrowAngleId {0xFD04};
    sGSMInfo::eICCIDFormat iccidFormat = sGSMInfo::HEX;
    std::atomic<uint16_t> iccidEraId {0xFD03};
    std::atomic<uint16_t> iccidTlmId {0xFD05};
    std::atomic<uint16_t> imeiId {0xFD06};

    // Back to the defaults above.
    void reset()
    {
        mode = 1;
        seedSubFunction = 3;
        keySubFunction = 4;
        startStateId = 0x5501;
        paramByNameId = 0xFD0F;
        vinId = 0xF190;
        vehicleTypeId = 0xFD01;
        fuelTypeId = 0xFD02;
        selfTestBusyId = 0x5500;
        overthrowAngleId = 0xFD04;
        iccidFormat = sGSMInfo::HEX;
        iccidEraId = 0xFD03;
        iccidTlmId = 0xFD05;
        imeiId = 0xFD06;
    }
};
