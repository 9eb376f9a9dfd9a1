#pragma once
// Closes and opens again the open device objects of one unit after a
// communication error. It keeps a copy of the unit's description: the
// handles are shared, never owned, so destroying a reopener leaves every
// device as it was.
#include "port/device_records.h"
#include "port/io_device.h"

class cReopener : public rt::iReopener {
public:
    explicit cReopener(const port::sIODevice& device);
    ~cReopener() override;

    // True when every device that was open is open again; the walk goes on
    // past a device that fails, so the others still get their chance.
    bool reopen() override;

private:
    port::sIODevice m_device;
};
