#pragma once
// Failing a step of a pass where it happens: the critical line carries the
// failing function's own signature and line, then failStep sets the result
// fields. The expression is false, so a step can `return RUN_FAIL(...)`.
// `text` is evaluated twice: pass a plain text expression.
#include "runtime/log_prefix.h"

#include <QDebug>

#define RUN_FAIL(pass, step, code, text)                                                                   \
    (qCritical() << RT_LOG_PREFIX << QString(text), failStep((pass), quint8(step), (code), QString(text)))
