// The INI reader beside the settings store whose format it reads. Any bytes
// read without a crash, and every key it lists looks up; where the store
// would rebuild no typed value, both read the same keys, values and status;
// and whatever the store writes of values drawn from the input reads back
// as those values.
#include "fuzz/input_file/scratch_files.h"
#include "fuzz/support/fuzz_support.h"
#include "runtime/ini_reader.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QMap>
#include <QSettings>
#include <QTextCodec>

#include <cctype>

using inireader::cIniReader;

namespace {

// Our files are a few kilobytes; more text finds nothing new.
constexpr size_t kSizeCap = 16384;
const char kCodec[] = "Windows-1251";

QTextCodec* codec()
{
    static QTextCodec* const windows1251 = QTextCodec::codecForName(kCodec);
    return windows1251;
}

// The store turns "/a//b/" into "a/b" before it looks a key up.
QString normalized(const QString& key)
{
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

void checkListing(const cIniReader& reader)
{
    const QStringList keys = reader.allKeys();
    QStringList keysAtTop;
    QStringList groups;
    for (const QString& key : keys) {
        const int slash = key.indexOf(QLatin1Char('/'));
        if (slash < 0)
            keysAtTop << key;
        else if (!groups.contains(key.left(slash)))
            groups << key.left(slash);
        if (normalized(key) == key && !key.isEmpty())
            FUZZ_CHECK(reader.contains(key));
    }
    std::sort(groups.begin(), groups.end());
    FUZZ_CHECK(reader.childKeys() == keysAtTop);
    FUZZ_CHECK(reader.childGroups() == groups);
}

// Whether any value of the file could begin with "@" once unescaped: a raw
// "@" anywhere, or an escape (hexadecimal or octal) whose code ends in 0x40.
// Only such a value can be in a typed form, which the store rebuilds (and
// may abort on) even in a line that a later one overrides.
bool mayHoldTypedForm(const QByteArray& bytes)
{
    if (bytes.contains('@'))
        return true;
    for (int i = bytes.indexOf('\\'); i >= 0 && i + 1 < bytes.size(); i = bytes.indexOf('\\', i + 1)) {
        const bool hex = bytes.at(i + 1) == 'x';
        quint32 code = 0;
        int at = hex ? i + 2 : i + 1;
        for (; at < bytes.size(); ++at) {
            const char c = bytes.at(at);
            const bool digit = hex ? std::isxdigit(uchar(c)) != 0 : (c >= '0' && c <= '7');
            if (!digit)
                break;
            const quint32 value = std::isdigit(uchar(c)) ? quint32(c - '0') : quint32((c | 0x20) - 'a' + 10);
            code = (code << (hex ? 4 : 3)) + value;
        }
        if (at > (hex ? i + 2 : i + 1) && (code & 0xFFFFu) == 0x40u)
            return true;
    }
    return false;
}

// Both readers on the same file, unless a value in it could be in a typed
// form, or the file starts with a UTF-8 mark (the store then reads the mark
// into the first key).
void checkAgainstStore(const QString& path, const QByteArray& bytes, const cIniReader& reader)
{
    if (mayHoldTypedForm(bytes) || bytes.startsWith("\xEF\xBB\xBF"))
        return;
    QSettings store(path, QSettings::IniFormat);
    store.setIniCodec(kCodec);
    const QStringList keys = reader.allKeys();
    FUZZ_CHECK(store.allKeys() == keys);
    for (const QString& key : keys) {
        if (normalized(key) == key && !key.isEmpty())
            FUZZ_CHECK(store.value(key) == reader.value(key));
    }
    FUZZ_CHECK((store.status() == QSettings::NoError) == (reader.status() == cIniReader::eStatus::NoError));
}

// A text the file's code page can hold, control characters included.
QString drawnText(FuzzedDataProvider& in, size_t maxLength)
{
    const std::string bytes = in.ConsumeRandomLengthString(maxLength);
    const QString text = codec()->toUnicode(bytes.data(), int(bytes.size()));
    return codec()->canEncode(text) ? text : QString();
}

// Values of the kinds the system writes (texts, integers, lists of texts),
// written by the store and read back.
void checkRoundTrip(FuzzedDataProvider& in, cScratchFiles& files)
{
    QMap<QString, QVariant> written;
    const QString path = files.path(QStringLiteral("written.ini"));
    {
        QSettings store(path, QSettings::IniFormat);
        store.setIniCodec(kCodec);
        const int count = in.ConsumeIntegralInRange(1, 12);
        for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
            const QString key = normalized(drawnText(in, 16));
            if (key.isEmpty())
                continue;
            QVariant value;
            switch (in.ConsumeIntegralInRange(0, 2)) {
            case 0:
                value = drawnText(in, 40);
                break;
            case 1:
                value = in.ConsumeIntegral<int>();
                break;
            default: {
                QStringList items;
                const int itemCount = in.ConsumeIntegralInRange(2, 4);
                for (int n = 0; n < itemCount; ++n)
                    items << drawnText(in, 12);
                value = items;
            }
            }
            store.setValue(key, value);
            written.insert(key, value);
        }
        store.sync();
        FUZZ_CHECK(store.status() == QSettings::NoError);
    }
    const cIniReader reader(path, kCodec);
    FUZZ_CHECK(reader.status() == cIniReader::eStatus::NoError);
    FUZZ_CHECK(reader.allKeys() == QStringList(written.keys()));
    for (auto it = written.cbegin(); it != written.cend(); ++it) {
        const QVariant read = reader.value(it.key());
        // A list with an item the store writes in a typed form ("@String("
        // for a text holding NUL) reads back as a list of values.
        if (it.value().type() == QVariant::StringList)
            FUZZ_CHECK((read.type() == QVariant::StringList || read.type() == QVariant::List)
                       && read.toStringList() == it.value().toStringList());
        else
            FUZZ_CHECK(read.type() == QVariant::String && read.toString() == it.value().toString());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietStart();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kSizeCap)
        return 0;
    cScratchFiles files;
    const QByteArray bytes = fuzz::bytes(data, size);
    const QString path = files.write(QStringLiteral("any.ini"), bytes);
    const cIniReader reader(path, kCodec);
    checkListing(reader);
    checkAgainstStore(path, bytes, reader);

    FuzzedDataProvider in(data, size);
    checkRoundTrip(in, files);
    return 0;
}
