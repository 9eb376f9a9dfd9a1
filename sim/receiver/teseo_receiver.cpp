/*
 * Feeds the incoming bytes to one of two loader models, picked when the reset line is released,
 * and answers through send. setLine moves m_mode; onData hands bytes to the boot or the firmware
 * path by that mode and drops them in the other two modes. The boot path gathers one frame in
 * m_in, judges it in bootFrame and then rests until the next reset, while the firmware path runs
 * the bytes through m_reader and acts on the resulting frames in zmodemFrame. Apart from the
 * constructor, the public methods here take m_mutex and the private helpers rely on it being held,
 * so a helper must not lock it again.
 */
#include "sim/receiver/teseo_receiver.h"

#include "sim/unitcli/unit_cli.h"

#include <QMutexLocker>

namespace sim {

namespace {

// Compared as little-endian words at bytes 0, 4 and 8, so the first one arrives as F4 01 D5 BC.
const quint32 kMagic[3] = {0xBCD501F4u, 0x83984073u, 0x00FF0101u};
// Header size: magic words at 0 to 11, a zero word at 12, the CRC at 16, the image length at 20
// and a zero word at 24. The image starts at 28.
const int kHead = 28;
const QByteArray kAck("\x55\xAA", 2);
const QByteArray kNack("\xAA\x55", 2);
// Bytes that hold neither answer.
const QByteArray kNoise("\x12\x34\x56\x78\x55\x55\x9A\xBC", 8);

// Reads a little-endian word. The casts to quint8 keep a byte of 0x80 or more from being
// sign-extended into the higher bytes. The caller makes sure that at + 3 is inside the array.
quint32 word(const QByteArray& b, int at)
{
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16
        | quint32(quint8(b[at + 3])) << 24;
}

} // namespace

cTeseoReceiver::cTeseoReceiver()
{
    m_answers = {{QStringLiteral("WHO_IS_THERE"), 1}, {QStringLiteral("BOOT_VER"), 4},
                 {QStringLiteral("HW_VER"), 0x11},    {QStringLiteral("FW_VER"), 0x22},
                 {QStringLiteral("START_ADDR"), 0x1000}};
}

// Drops only a half-gathered boot frame. The mode, the counters and the ZMODEM state stay, since
// only the reset line restarts a loader.
void cTeseoReceiver::onReset()
{
    QMutexLocker lock(&m_mutex);
    m_in.clear();
}

void cTeseoReceiver::setLine(const QString& name, bool on)
{
    QMutexLocker lock(&m_mutex);
    if (name == QLatin1String("RTS") || name == QLatin1String("BOOT")) {
        m_boot = on;
        return;
    }
    if (name != QLatin1String("DTR") && name != QLatin1String("RESET"))
        return;
    // Worked out before m_reset is overwritten: a start needs the change from on to off, so
    // switching an idle line off again does nothing.
    const bool released = m_reset && !on;
    m_reset = on;
    if (on) {
        m_mode = eMode::Off;
        return;
    }
    if (!released)
        return;
    ++m_resets;
    m_in.clear();
    // The boot line counts only at this moment; changing it later has no effect until the next
    // release of reset.
    if (m_boot) {
        m_mode = eMode::BootLoader;
    } else {
        m_mode = eMode::FirmwareLoader;
        startFirmwareLoader();
    }
}

// Starts a fresh ZMODEM session. The received files and the command log are kept, so a test can
// still read them after another reset.
void cTeseoReceiver::startFirmwareLoader()
{
    m_reader = cZmFrameReader();
    m_header = 0;
    m_awaitOO = false;
    m_tail.clear();
    // Start-up text of the loader; "SDRAM" is spread over it.
    send(m_sdram ? QByteArray("\r\nxS-boot D:ok R-2 A:up M\r\nloader>\r\n")
                 : QByteArray("\r\nx-boot :ok -2 :up \r\nloader>\r\n"));
}

void cTeseoReceiver::onData(const QByteArray& data)
{
    QMutexLocker lock(&m_mutex);
    if (m_mode == eMode::BootLoader)
        bootData(data);
    else if (m_mode == eMode::FirmwareLoader)
        firmwareData(data);
}

void cTeseoReceiver::bootData(const QByteArray& data)
{
    m_in += data;
    // Nothing is judged before a whole header is there, so a short piece simply waits for more
    // bytes.
    if (m_in.size() < kHead)
        return;
    for (int i = 0; i < 3; ++i) {
        if (word(m_in, 4 * i) != kMagic[i]) {
            m_in.clear(); // not a frame: the loader waits for the next one
            return;
        }
    }
    const int length = int(word(m_in, 20));
    if (m_in.size() < kHead + length)
        return;
    // Bytes behind the frame are dropped with the buffer. BootDone then ignores further input, so
    // each reset pulse yields at most one frame.
    QByteArray frame = m_in.left(kHead + length);
    m_in.clear();
    m_mode = eMode::BootDone;
    // Counted before bootFrame runs, because matches compares against this number and the first
    // frame has to be 1.
    ++m_frames;
    const QByteArray answer = bootFrame(frame);
    if (!answer.isEmpty())
        send(answer);
}

// The answer to one whole frame (empty: none).
QByteArray cTeseoReceiver::bootFrame(QByteArray frame)
{
    // Damage comes before the checks so that they see it: for a 19044-byte image, byte 28 + 9522 =
    // 9550 is changed, and the CRC no longer fits.
    if (matches(m_damageOn))
        frame[kHead + (frame.size() - kHead) / 2] = char(frame[kHead + (frame.size() - kHead) / 2] ^ 0x5A);
    // Silence wins over noise, and noise over the checks and a forced NACK, when several are set
    // for the same frame.
    if (matches(m_silentOn))
        return {};
    if (matches(m_noiseOn))
        return kNoise;
    const int length = int(word(frame, 20));
    const bool zeros = word(frame, 12) == 0 && word(frame, 24) == 0;
    // The CRC starts at byte 20, so it covers the length and the second zero word as well as the
    // image.
    if (!zeros || word(frame, 16) != unitCrc32(frame.mid(20)) || matches(m_nakOn))
        return kNack;
    const QByteArray image = frame.mid(kHead);
    if (length == kEraseUserLength || length == kEraseExpertLength) {
        ++m_erasePasses;
        return kAck;
    }
    // The shortest stage image is 19072 + 13 = 19085 bytes: the template and a stage header with
    // an empty payload.
    if (length < kBootTemplateLength + 13)
        return kNack;
    // Stage block: offset at 0, payload length at 4, the byte 1 at 8, payload CRC at 9, payload
    // from 13.
    const QByteArray block = image.mid(kBootTemplateLength);
    const quint32 offset = word(block, 0);
    const int payloadLength = int(word(block, 4));
    const QByteArray payload = block.mid(13);
    if (block[8] != 1 || payloadLength != payload.size() || word(block, 9) != unitCrc32(payload))
        return kNack;
    // Grown first so that the replace overwrites in place: offset 0x100 with 0x80 bytes needs a
    // size of 0x180. A stage that ends inside the program leaves the size alone.
    if (m_bootProgram.size() < int(offset) + payloadLength)
        m_bootProgram.resize(int(offset) + payloadLength);
    m_bootProgram.replace(int(offset), payloadLength, payload);
    m_stageOffsets << offset;
    return kAck;
}

void cTeseoReceiver::firmwareData(const QByteArray& data)
{
    // After the closing ZFIN the bytes bypass the frame reader. They gather in m_tail, so an "OO"
    // split over two calls is still found.
    if (m_awaitOO) {
        m_tail += data;
        if (m_tail.contains("OO")) {
            m_awaitOO = false;
            if (m_exitCode >= 0)
                send(QByteArray("app start\r\nExit code:") + char(m_exitCode));
        }
        return;
    }
    m_reader.feed(data);
    for (const sZmFrame& f : m_reader.take())
        zmodemFrame(f);
}

void cTeseoReceiver::zmodemFrame(const sZmFrame& f)
{
    if (!f.isHeader) {
        if (!f.crcOk) {
            // Names the count of bytes held, so the sender resumes right after the last good data.
            send(zmHexHeader(zm::ZRPOS, quint32(m_fileData.size())));
            return;
        }
        if (m_header == zm::ZCOMMAND) {
            const QString command = QString::fromLatin1(f.data.left(f.data.indexOf('\0')));
            m_commands << command;
            // Checked first because value() would give 0 for an unknown command, while such a
            // command has to stay unanswered. It is logged either way.
            if (m_answers.contains(command))
                send(zmHexHeader(zm::ZCOMPL, quint32(m_answers.value(command))));
        } else if (m_header == zm::ZFILE) {
            m_fileName = QString::fromLatin1(f.data.left(f.data.indexOf('\0')));
            m_fileData.clear();
            send(zmHexHeader(zm::ZRPOS, 0));
        } else if (m_header == zm::ZDATA) {
            m_fileData += f.data;
            // Only these two subpacket endings ask for an acknowledgement; after the others the
            // sender streams on.
            if (f.end == zm::ZCRCW || f.end == zm::ZCRCQ)
                send(zmHexHeader(zm::ZACK, quint32(m_fileData.size())));
        }
        return;
    }
    if (!f.crcOk)
        return;
    // Remembered because a data subpacket does not say what it belongs to; the branches above
    // choose by this type. A header with a bad CRC leaves it unchanged.
    m_header = f.type;
    switch (f.type) {
    case zm::ZRQINIT:
        send(zmHexHeaderBytes(zm::ZRINIT, 0, 0, 0, 0x03));
        break;
    case zm::ZDATA:
        if (f.position() != quint32(m_fileData.size()))
            send(zmHexHeader(zm::ZRPOS, quint32(m_fileData.size())));
        break;
    case zm::ZEOF:
        // A file becomes visible to files() only here, and a second one of the same name replaces
        // the first.
        m_files.insert(m_fileName, m_fileData);
        send(zmHexHeaderBytes(zm::ZRINIT, 0, 0, 0, 0x03));
        break;
    case zm::ZFIN:
        send(zmHexHeader(zm::ZFIN, 0));
        // Closing a session with tst.bin alone does not end the run; map.bin has to be the last
        // file named.
        if (m_files.contains(QStringLiteral("tst.bin")) && m_files.contains(QStringLiteral("map.bin"))
            && m_fileName == QLatin1String("map.bin")) {
            m_awaitOO = true;
            m_tail.clear();
        }
        break;
    default:
        break;
    }
}

// The fault setters take effect from the next whole frame on; -1, the initial value, matches no
// frame.
void cTeseoReceiver::setNakOnFrame(int frame) { QMutexLocker l(&m_mutex); m_nakOn = frame; }
void cTeseoReceiver::setDamageOnFrame(int frame) { QMutexLocker l(&m_mutex); m_damageOn = frame; }
void cTeseoReceiver::setNoiseOnFrame(int frame) { QMutexLocker l(&m_mutex); m_noiseOn = frame; }
void cTeseoReceiver::setSilentOnFrame(int frame) { QMutexLocker l(&m_mutex); m_silentOn = frame; }
// Read when the firmware loader starts, so it has to be set before reset is released.
void cTeseoReceiver::setSdram(bool on) { QMutexLocker l(&m_mutex); m_sdram = on; }
void cTeseoReceiver::setAnswer(const QString& command, qint64 value) { QMutexLocker l(&m_mutex); m_answers[command] = value; }
void cTeseoReceiver::clearAnswer(const QString& command) { QMutexLocker l(&m_mutex); m_answers.remove(command); }
void cTeseoReceiver::setExitCode(int code) { QMutexLocker l(&m_mutex); m_exitCode = code; }
int cTeseoReceiver::framesTaken() const { QMutexLocker l(&m_mutex); return m_frames; }
int cTeseoReceiver::erasePasses() const { QMutexLocker l(&m_mutex); return m_erasePasses; }
// The getters return copies made under the lock, so a test can inspect them while data still
// arrives.
QList<quint32> cTeseoReceiver::stageOffsets() const { QMutexLocker l(&m_mutex); return m_stageOffsets; }
QByteArray cTeseoReceiver::bootProgram() const { QMutexLocker l(&m_mutex); return m_bootProgram; }
QStringList cTeseoReceiver::commands() const { QMutexLocker l(&m_mutex); return m_commands; }
QMap<QString, QByteArray> cTeseoReceiver::files() const { QMutexLocker l(&m_mutex); return m_files; }
int cTeseoReceiver::resets() const { QMutexLocker l(&m_mutex); return m_resets; }

} // namespace sim
