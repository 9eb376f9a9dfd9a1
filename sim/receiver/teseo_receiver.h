#pragma once
// A simulated Teseo receiver on its serial line. Its BOOT and RESET lines
// come from the test (setLine), because a pseudo-terminal carries none:
// a RESET pulse with BOOT on starts the boot loader, with BOOT off the
// firmware loader.
//
// Boot loader: takes one frame (magic words, zero words, length, CRC-32
// over bytes 20 to the end), answers 0x55 0xAA (ACK) or 0xAA 0x55 (NACK).
// An image of an erase loader's length is an erase pass; a longer one is a
// boot stage whose stage block (offset, length, 1, CRC-32, payload) is
// checked and whose payload is kept as the boot program.
//
// Firmware loader: start-up noise holding "S", "D", "R", "A", "M" in order,
// then ZMODEM: each command frame is answered with the number set for it,
// files are received, and once "tst.bin" and "map.bin" are in and the
// session is closed it reports "Exit code:" and one byte.
//
// Thread-safe: lines come from the tool's thread, bytes from the transport.
#include "sim/common/pipe_endpoint.h"
#include "sim/unitzmodem/zmodem_frames.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace sim {

class cTeseoReceiver : public cPipeEndpoint {
public:
    static constexpr int kEraseUserLength = 19044;
    static constexpr int kEraseExpertLength = 18760;
    static constexpr int kBootTemplateLength = 19072;

    cTeseoReceiver();

    void onData(const QByteArray& data) override;
    void onReset() override;

    // "RTS" and "BOOT" drive the boot pin, "DTR" and "RESET" the reset pin.
    void setLine(const QString& name, bool on);

    // Misbehaviour of the boot loader, by frame number (1 = the first frame
    // it takes; 0 = every frame).
    void setNakOnFrame(int frame);
    void setDamageOnFrame(int frame); // one byte changed on the line
    void setNoiseOnFrame(int frame);  // answers bytes that are neither ACK nor NACK
    void setSilentOnFrame(int frame); // no answer
    // Firmware loader: whether its start-up noise holds "SDRAM", the number
    // answered to a command (none: no answer), the exit code (-1: none).
    void setSdram(bool on);
    void setAnswer(const QString& command, qint64 value);
    void clearAnswer(const QString& command);
    void setExitCode(int code);

    int framesTaken() const;
    int erasePasses() const;
    QList<quint32> stageOffsets() const;
    QByteArray bootProgram() const;
    QStringList commands() const;
    QMap<QString, QByteArray> files() const;
    int resets() const;

private:
    enum class eMode { Off, BootLoader, BootDone, FirmwareLoader };
    bool matches(int wanted) const { return wanted == 0 || wanted == m_frames; }
    void bootData(const QByteArray& data);
    QByteArray bootFrame(QByteArray frame);
    void firmwareData(const QByteArray& data);
    void zmodemFrame(const sZmFrame& frame);
    void startFirmwareLoader();

    mutable QMutex m_mutex;
    bool m_boot = false;
    bool m_reset = false;
    eMode m_mode = eMode::Off;
    int m_resets = 0;

    QByteArray m_in;
    int m_frames = 0;
    int m_nakOn = -1, m_damageOn = -1, m_noiseOn = -1, m_silentOn = -1;
    int m_erasePasses = 0;
    QList<quint32> m_stageOffsets;
    QByteArray m_bootProgram;

    bool m_sdram = true;
    QMap<QString, qint64> m_answers;
    int m_exitCode = 3;
    cZmFrameReader m_reader;
    quint8 m_header = 0;
    QString m_fileName;
    QByteArray m_fileData;
    QStringList m_commands;
    QMap<QString, QByteArray> m_files;
    bool m_awaitOO = false;
    QByteArray m_tail;
};

} // namespace sim
