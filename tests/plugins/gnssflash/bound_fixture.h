#pragma once
// The unit fixture with the plug-in bound to the tests' host on the ZMODEM
// road (no "ftp_env.txt"), for tests that call its entries directly.
#include "tests/plugins/gnssflash/unit_fixture.h"

class GnssBoundFixture : public GnssUnitFixture {
protected:
    void SetUp() override
    {
        GnssUnitFixture::SetUp();
        if (!HasFatalFailure())
            bindPlugin(nullptr);
    }
};
