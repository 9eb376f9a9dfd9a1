#include "process/can/uds_answer.h"

#include "process/can/byte_helpers.h"

namespace {

constexpr uint8_t kNegativeAnswer = 0x7F;
constexpr uint8_t kPositiveOffset = 0x40;

// Services whose positive answer echoes the request's data identifier.
bool echoesIdentifier(uint8_t service)
{
    return service == 0x22 || service == 0x2E;
}

// Services of the pass whose positive answer echoes the request's
// sub-function (session, reset, trouble codes, security access).
bool echoesSubFunction(uint8_t service)
{
    return service == 0x10 || service == 0x11 || service == 0x19 || service == 0x27;
}

} // namespace

bool answersRequest(const QByteArray& request, const QByteArray& answer)
{
    using canbytes::at;
    if (request.isEmpty() || answer.isEmpty())
        return true;
    const uint8_t service = at(request, 0);
    if (at(answer, 0) == kNegativeAnswer)
        return answer.size() < 2 || at(answer, 1) == service;
    if (at(answer, 0) != uint8_t(service + kPositiveOffset))
        return false;
    if (echoesIdentifier(service) && request.size() >= 3 && answer.size() >= 3)
        return answer.mid(1, 2) == request.mid(1, 2);
    if (echoesSubFunction(service) && request.size() >= 2 && answer.size() >= 2)
        return at(answer, 1) == (at(request, 1) & 0x7F);
    return true;
}

bool isResponsePending(const QByteArray& answer)
{
    return answer.size() > 2 && canbytes::at(answer, 0) == kNegativeAnswer && canbytes::at(answer, 2) == 0x78;
}
