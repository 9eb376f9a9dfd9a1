#pragma once
// Which UDS answer belongs to which request. An answer that arrives late for
// an earlier request (a unit that was held up, a repeated request answered
// twice) must not be taken for the next one.
#include <QByteArray>

// False when `answer` plainly answers another request than `request` (both
// UDS bytes, service identifier first): a positive answer to another
// service, one that echoes another data identifier (0x22, 0x2E) or another
// sub-function (0x10, 0x11, 0x19, 0x27), or a negative answer naming
// another service. An answer too short to tell is
// left to the caller to judge.
bool answersRequest(const QByteArray& request, const QByteArray& answer);

// A negative answer "response pending" (0x7F, service, 0x78).
bool isResponsePending(const QByteArray& answer);
