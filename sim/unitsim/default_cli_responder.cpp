/*
 * Both calls only translate their argument, to UTF-8 bytes or a silence value, for the inherited
 * scripting calls.
 */
#include "sim/unitsim/default_cli_responder.h"

#include <limits>

namespace sim {

void cDefaultCliResponder::setAnswer(const QString& command, const QString& answer)
{
    setRawAnswer(command, answer.toUtf8());
}

void cDefaultCliResponder::setMute(bool mute)
{
    setSilent(mute ? std::numeric_limits<int>::max() : 0);
}

} // namespace sim
