#pragma once
// The lexical rules of Qt's INI format, as its settings store applies them:
// logical lines, section headers, escaped names and escaped, quoted or
// listed values. The reader builds its keys from these.
#include <QByteArray>
#include <QString>
#include <QVariant>

class QTextCodec;

namespace inireader::syntax {

struct sLine {
    int start = 0;
    int length = 0;
    int equals = -1; // the first '=' outside quotes, -1 when none
};

// The next logical line from `pos` on. Quotes and an escaped line break
// carry a line over line breaks; a ';' at its start makes a comment that is
// passed over, a later one outside quotes ends the line. False when nothing
// but blanks and comments is left.
bool nextLine(const QByteArray& data, int& pos, sLine& line);

// A key or section name: "\" stands for "/", "%XX" and "%UXXXX" for the
// character of that hexadecimal code, every other byte for itself (Latin-1).
void appendUnescapedKey(const QByteArray& data, int from, int to, QString& out);

// The section a header line opens: its name as a key prefix ("name/"), or
// the empty text for "[General]". False when the ']' is missing.
bool sectionOf(const QByteArray& data, const sLine& line, QString& section);

// The value of the bytes after a line's '=': a text, a QStringList for
// unquoted commas, or what a typed form ("@...(...)") reads as. `streamed`,
// when given, tells whether the value or an item of its list has a form the
// store would rebuild through its binary stream ("@Variant(...)",
// "@DateTime(...)").
QVariant lineValue(const QByteArray& data, int from, int to, QTextCodec* codec, bool* streamed = nullptr);

} // namespace inireader::syntax
