#include "devicelib/answer_lines.h"

namespace devicelib {

bool isOneLine(const QString& text)
{
    int lines = 0;
    bool blank = true;
    for (const QChar ch : text) {
        if (ch == QLatin1Char('\r') || ch == QLatin1Char('\n')) {
            blank = true;
            continue;
        }
        if (blank && !ch.isSpace()) {
            blank = false;
            if (++lines > 1)
                return false;
        }
    }
    return true;
}

} // namespace devicelib
