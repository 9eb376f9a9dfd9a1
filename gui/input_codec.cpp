#include "gui/input_codec.h"

#include <QTextCodec>

namespace inputcodec {

bool fitsInputFile(const QString& text)
{
    // Without the codec the store keeps its own encoding, which holds any text.
    static QTextCodec* const codec = QTextCodec::codecForName("Windows-1251");
    return !codec || codec->canEncode(text);
}

} // namespace inputcodec
