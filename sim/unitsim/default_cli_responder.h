#pragma once
// The simulated unit's command line as it starts on the CLI pipe: the full
// unit CLI (echo, answer, prompt "CLI>", both dialects, the command set)
// with the simple scripting calls tests used before it existed: an answer
// per command, and a unit that hangs. Scripted answers take the place of the
// built-in ones for exactly that request.
#include "sim/unitcli/unit_cli.h"

#include <QString>

namespace sim {

class cDefaultCliResponder : public cUnitCli {
public:
    cDefaultCliResponder() = default;

    // Thread-safe scripting (the pipe runs on the unit's thread, tests call
    // from theirs); requests() and the rest come from cUnitCli.
    void setAnswer(const QString& command, const QString& answer);
    // When set, requests get neither echo nor answer (a unit that hangs).
    void setMute(bool mute);
};

} // namespace sim
