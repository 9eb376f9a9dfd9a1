/*
 * Runs ZMODEM sessions over a host port: sending a file, sending a command or receiving a file. A
 * caller runs zm__context__init, then one of the start functions, then zm__engine again and again
 * until it returns something other than ZM_RESULT__WORKING. A step either sends what the transmit
 * state asks for or reads bytes into the parser, which passes checked headers and subpackets on.
 * An idle transmit state means the receiving side handles them, otherwise the sending side does.
 * Handlers change the state and queue output in the context, and a missed deadline repeats the
 * last message.
 */
#include "plugins/framework/zmodem.h"

#include "plugins/framework/host_tables.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/str/nv_str.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Frame bytes.
const uint8_t ZPAD = '*';
// The same byte as the CAN character, which is why a run of them outside a frame is read as a
// cancel in parse_byte.
const uint8_t ZDLE = 0x18;
const uint8_t ZBIN = 'A';
const uint8_t ZHEX = 'B';
const uint8_t XON = 0x11;

// Header types.
enum {
    ZRQINIT = 0,
    ZRINIT = 1,
    ZSINIT = 2,
    ZACK = 3,
    ZFILE = 4,
    ZSKIP = 5,
    ZNAK = 6,
    ZABORT = 7,
    ZFIN = 8,
    ZRPOS = 9,
    ZDATA = 10,
    ZEOF = 11,
    ZFERR = 12,
    ZCOMPL = 15,
    ZCAN = 16,
    ZCOMMAND = 18
};

// Subpacket ends.
const uint8_t ZCRCE = 'h';
// ZCRCG and ZCRCQ let the frame go on with another subpacket, ZCRCE and ZCRCW end it. ZCRCQ and
// ZCRCW ask the receiver for a ZACK.
const uint8_t ZCRCG = 'i';
const uint8_t ZCRCQ = 'j';
const uint8_t ZCRCW = 'k';
// ZRUB0 and ZRUB1 stand for 0x7F and 0xFF after a ZDLE. They are understood on input;
// zm__byte__escape does not produce them.
const uint8_t ZRUB0 = 'l';
const uint8_t ZRUB1 = 'm';

// ZRINIT capabilities of the receiving side: full duplex, can take data
// while writing it away.
const uint8_t CANFDX = 0x01;
const uint8_t CANOVIO = 0x02;

// Parser states.
enum {
    P_SEEK,      // outside a frame, looking for ZPAD
    P_PAD,       // ZPAD seen
    P_DLE,       // ZPAD ZDLE seen
    P_BIN,       // binary header bytes
    P_HEX,       // hex header digits
    P_HEX_CR,    // after a hex header that carries data: its CR
    P_HEX_LF,    // and its line feed
    P_DATA,      // subpacket data
    P_DATA_CRC   // subpacket CRC bytes
};

// A 32-bit millisecond count that wraps around, so times are compared by their difference and not
// by size.
uint32_t now(zm_context_t* zm)
{
    return zm->cb.clock_ms(zm);
}

uint32_t default_clock(zm_context_t*)
{
    return uint32_t(fw_clock_ms());
}

// A short write counts as a failure even when the port reports success; written still tells how
// far it got.
bool default_write(zm_context_t* zm, const uint8_t* data, int size, int* written)
{
    if (written)
        *written = 0;
    if (!host_tables.port || !host_tables.port->write)
        return false;
    int done = 0;
    const bool ok = host_tables.port->write(zm->port, reinterpret_cast<const char*>(data), size, &done) == RT_TRUE;
    if (written)
        *written = done;
    return ok && done == size;
}

bool must_escape(uint8_t byte)
{
    // The mask drops the top bit, so CR, DLE, XON, XOFF and CAN are matched together with their
    // forms from 0x80 up, such as 0x91 for XON.
    switch (byte & 0x7F) {
    case 0x0D:
    case 0x10:
    case 0x11:
    case 0x13:
    case 0x18:
        return true;
    default:
        return false;
    }
}

// --- output -----------------------------------------------------------

void out_flush(zm_context_t* zm)
{
    // After one failed write nothing more is sent from the buffer in this session. The flag is
    // sticky, and zm__engine ends the session on it at the end of the step.
    if (zm->out_len > 0 && !zm->write_failed) {
        int written = 0;
        if (!zm->cb.write(zm, zm->out, zm->out_len, &written) || written != zm->out_len) {
            zm->write_failed = true;
            fw_log(RT_LOG_CRITICAL, "zm__engine. Write to the pipe failed (%d of %d bytes).", written, zm->out_len);
        }
    }
    // Emptied on failure too, since out_raw and out_escaped count on having room after a flush.
    zm->out_len = 0;
}

void out_raw(zm_context_t* zm, uint8_t byte)
{
    if (zm->out_len >= int(sizeof zm->out))
        out_flush(zm);
    zm->out[zm->out_len++] = byte;
}

void out_text(zm_context_t* zm, const char* text)
{
    while (*text)
        out_raw(zm, uint8_t(*text++));
}

void out_escaped(zm_context_t* zm, uint8_t byte)
{
    // One byte can become two, so the flush comes while two places are still free.
    if (zm->out_len >= int(sizeof zm->out) - 1)
        out_flush(zm);
    zm->out_len += zm__byte__escape(byte, zm->out + zm->out_len);
}

// The value goes in lowest byte first: 0x00012345 becomes 45 23 01 00 after the type byte.
// header_pos reads it back the same way.
void pos_to_header(uint8_t* hdr, uint8_t type, uint32_t value)
{
    hdr[0] = type;
    hdr[1] = uint8_t(value);
    hdr[2] = uint8_t(value >> 8);
    hdr[3] = uint8_t(value >> 16);
    hdr[4] = uint8_t(value >> 24);
}

uint32_t header_pos(const uint8_t* hdr)
{
    return uint32_t(hdr[1]) | uint32_t(hdr[2]) << 8 | uint32_t(hdr[3]) << 16 | uint32_t(hdr[4]) << 24;
}

// Sends the five header bytes and their CRC as hex digits, 14 in all. It leaves the bytes in the
// buffer; send_hex adds the flush.
void send_hex_header(zm_context_t* zm, const uint8_t* hdr)
{
    static const char digits[] = "0123456789abcdef";
    out_raw(zm, ZPAD);
    out_raw(zm, ZPAD);
    out_raw(zm, ZDLE);
    out_raw(zm, ZHEX);
    uint16_t crc = 0;
    for (int i = 0; i < 5; ++i) {
        out_raw(zm, uint8_t(digits[hdr[i] >> 4]));
        out_raw(zm, uint8_t(digits[hdr[i] & 0x0F]));
        crc = zm__crc16__update(crc, hdr[i]);
    }
    // The CRC travels high byte first, unlike the position inside the header.
    const uint8_t c[2] = {uint8_t(crc >> 8), uint8_t(crc)};
    for (uint8_t b : c) {
        out_raw(zm, uint8_t(digits[b >> 4]));
        out_raw(zm, uint8_t(digits[b & 0x0F]));
    }
    out_raw(zm, '\r');
    // A line feed with the top bit set. The parser masks that bit when it skips the line end of a
    // hex header.
    out_raw(zm, 0x8A);
    // Lets a peer go on that was stopped by an earlier XOFF on the line.
    out_raw(zm, XON);
}

void send_bin_header(zm_context_t* zm, const uint8_t* hdr)
{
    out_raw(zm, ZPAD);
    out_raw(zm, ZDLE);
    out_raw(zm, ZBIN);
    uint16_t crc = 0;
    for (int i = 0; i < 5; ++i) {
        // The CRC is taken over the plain byte while the escaped form goes out, because the reader
        // removes escapes before it checks.
        out_escaped(zm, hdr[i]);
        crc = zm__crc16__update(crc, hdr[i]);
    }
    out_escaped(zm, uint8_t(crc >> 8));
    out_escaped(zm, uint8_t(crc));
}

void send_hex(zm_context_t* zm, uint8_t type, uint32_t value)
{
    uint8_t hdr[5];
    pos_to_header(hdr, type, value);
    send_hex_header(zm, hdr);
    out_flush(zm);
}

// Does not flush, so that the header and the subpacket or data after it can leave in the same
// write.
void send_bin(zm_context_t* zm, uint8_t type, uint32_t value)
{
    uint8_t hdr[5];
    pos_to_header(hdr, type, value);
    send_bin_header(zm, hdr);
}

// One data subpacket: the escaped bytes, ZDLE and its end, the escaped CRC.
void send_subpacket(zm_context_t* zm, const uint8_t* data, int len, uint8_t end)
{
    zm->crc = 0;
    for (int i = 0; i < len; ++i) {
        out_escaped(zm, data[i]);
        zm->crc = zm__crc16__update(zm->crc, data[i]);
    }
    out_raw(zm, ZDLE);
    out_raw(zm, end);
    // The end byte is part of the CRC, the ZDLE before it is not. subpacket_complete computes it
    // the same way.
    zm->crc = zm__crc16__update(zm->crc, end);
    out_escaped(zm, uint8_t(zm->crc >> 8));
    out_escaped(zm, uint8_t(zm->crc));
}

void set_value(zm_context_t* zm, int index, uint32_t value)
{
    if (zm->cb.set)
        zm->cb.set(zm, index, value);
}

void set_position(zm_context_t* zm, uint32_t position)
{
    zm->position = position;
    set_value(zm, ZM_SET__POSITION, position);
}

// --- deadlines and statistics -----------------------------------------

void deadline_renew(zm_context_t* zm)
{
    // The starting moment is kept besides the deadline, because event_arrived measures the wait
    // from it.
    zm->deadline_set = now(zm);
    zm->deadline = zm->deadline_set + ZM_DEADLINE_MS;
}

// An awaited event came: its wait enters the statistics, the repeats of
// the wait start over.
void event_arrived(zm_context_t* zm)
{
    // Unsigned subtraction stays right when the clock wraps: set at 0xFFFFFFF0 and read at 0x10,
    // the wait is 32 ms.
    const uint32_t waited = now(zm) - zm->deadline_set;
    zm_statistic_t& s = zm->stat;
    // The first sample sets the minimum outright; the cleared field holds 0, which no wait could
    // go below.
    if (s.timeouts == 0 || waited < s.timeout_min)
        s.timeout_min = waited;
    if (waited > s.timeout_max)
        s.timeout_max = waited;
    s.timeout_sum += waited;
    ++s.timeouts;
    zm->retries = 0;
    deadline_renew(zm);
}

// Common end of a session. Both states return to idle and the parser drops a half-read frame. A
// result other than ZM_RESULT__WORKING also stops zm__engine from parsing the rest of the bytes it
// has read.
void finish(zm_context_t* zm, int result)
{
    zm->zm_transmit_state = ZM_TX__IDLE;
    zm->zm_state = ZM_RX__IDLE;
    zm->result = result;
    zm->parser.state = P_SEEK;
    set_value(zm, ZM_SET__FINISHED, uint32_t(result));
}

// A pipe that lost bytes of a frame leaves the peer inside a session it
// would otherwise wait out for many seconds: one try to end it there with
// the protocol's abort sequence (eight CAN, ten backspaces), whatever came
// of the writes before.
void peer__cancel(zm_context_t* zm)
{
    uint8_t abort_sequence[18];
    std::memset(abort_sequence, 0x18, 8);
    std::memset(abort_sequence + 8, 0x08, 10);
    int written = 0;
    zm->cb.write(zm, abort_sequence, int(sizeof abort_sequence), &written);
}

void give_up(zm_context_t* zm)
{
    // Taken before finish, which sets the transmit state to idle and would make both cases look
    // alike.
    const int result = zm->zm_transmit_state == ZM_TX__IDLE ? ZM_RESULT__GAVE_UP_IDLE : ZM_RESULT__GAVE_UP;
    fw_log(RT_LOG_WARNING, "zm__engine. No answer after %d repeats. Transmit state: %d. Receive state: %d.",
           ZM_REPEATS_MAX, zm->zm_transmit_state, zm->zm_state);
    send_hex(zm, ZFIN, 0);
    finish(zm, result);
}

// --- sending side -----------------------------------------------------

void send_start_text(zm_context_t* zm)
{
    out_text(zm, "rz\r");
}

void send_file_header(zm_context_t* zm)
{
    uint8_t hdr[5];
    pos_to_header(hdr, ZFILE, 0);
    send_bin_header(zm, hdr);
    char info[ZM_FILE_NAME_MAX + 64];
    const size_t name_len = std::strlen(zm->file_name);
    // The terminating zero goes along, as it separates the name from the numbers.
    std::memcpy(info, zm->file_name, name_len + 1);
    const int n = std::snprintf(info + name_len + 1, sizeof info - name_len - 1, "%d 0 0 0 1 %d", int(zm->file_size),
                                int(zm->file_size));
    // Counts the name, its zero, the numbers and their zero: "a.bin" with "100 0 0 0 1 100" gives
    // 5 + 1 + 15 + 1 = 22 bytes.
    send_subpacket(zm, reinterpret_cast<const uint8_t*>(info), int(name_len + 1) + n + 1, ZCRCW);
    out_flush(zm);
}

void send_eof(zm_context_t* zm)
{
    // ZEOF carries the file size as its position; a receiver compares it with what it has stored
    // to find out whether data is missing.
    send_bin(zm, ZEOF, zm->file_size);
    out_flush(zm);
    zm->zm_transmit_state = ZM_TX__WAIT_ZRINIT_EOF;
}

// The data header and the block at the current position; the last block
// ends ZCRCE and is followed by ZEOF, every other one ends ZCRCW and waits
// for its acknowledgement.
void send_block(zm_context_t* zm)
{
    // Reached for an empty file, or when the receiver asks to go on from the end: no data frame is
    // sent, just the end of file.
    if (zm->position >= zm->file_size) {
        send_eof(zm);
        return;
    }
    // A block is a frame of its own with its own position. With 2500 bytes and blocks of 1024,
    // frames start at 0 and 1024 and end with ZCRCW; the one at 2048 carries 452 bytes, ends with
    // ZCRCE and is followed by ZEOF 2500.
    send_bin(zm, ZDATA, zm->position);
    uint32_t len = zm->file_size - zm->position;
    if (len > zm->block_size)
        len = zm->block_size;
    const bool last = zm->position + len >= zm->file_size;
    // One CRC runs through the whole block, although the data is fetched in pieces of at most 1024
    // bytes.
    zm->crc = 0;
    uint32_t done = 0;
    uint8_t chunk[1024];
    while (done < len) {
        const int want = int(len - done < sizeof chunk ? len - done : sizeof chunk);
        // tx_fetch may deliver less than asked for; the loop then continues from where it stopped.
        const int got = zm->cb.tx_fetch ? zm->cb.tx_fetch(zm, zm->position + done, chunk, want) : 0;
        if (got <= 0) {
            fw_log(RT_LOG_CRITICAL, "zm__engine. No file data at position %u.", unsigned(zm->position + done));
            // The frame is already begun and cannot be completed, so this is treated like a failed
            // write: zm__engine cancels the peer and ends the session.
            zm->write_failed = true;
            return;
        }
        for (int i = 0; i < got; ++i) {
            out_escaped(zm, chunk[i]);
            zm->crc = zm__crc16__update(zm->crc, chunk[i]);
        }
        done += uint32_t(got);
    }
    const uint8_t end = last ? ZCRCE : ZCRCW;
    out_raw(zm, ZDLE);
    out_raw(zm, end);
    zm->crc = zm__crc16__update(zm->crc, end);
    out_escaped(zm, uint8_t(zm->crc >> 8));
    out_escaped(zm, uint8_t(zm->crc));
    // Kept so that sender_header can tell the expected acknowledgement, position + block_len, from
    // a request to go back.
    zm->block_len = len;
    if (last) {
        // The position moves ahead here for the last block alone. For the others it waits for the
        // ZACK, so a repeat after a missed deadline sends the same block again.
        set_position(zm, zm->position + len);
        send_eof(zm);
    } else {
        out_flush(zm);
        zm->zm_transmit_state = ZM_TX__WAIT_ACK;
    }
}

void send_command(zm_context_t* zm)
{
    // The text "rz\r" goes ahead of the frame to start a receiver on a peer that sits at a command
    // prompt.
    send_start_text(zm);
    send_bin(zm, ZCOMMAND, 0);
    send_subpacket(zm, reinterpret_cast<const uint8_t*>(zm->command), int(std::strlen(zm->command)) + 1, ZCRCW);
    out_flush(zm);
}

// What a missed deadline repeats in each waiting state.
void repeat_wait(zm_context_t* zm)
{
    // States that act on the next step, such as ZM_TX__FILE_HEADER, fall to the default, since act
    // will send their message anyway.
    switch (zm->zm_transmit_state) {
    case ZM_TX__WAIT_ZRINIT:
        send_start_text(zm);
        send_hex(zm, ZRQINIT, 0);
        break;
    case ZM_TX__WAIT_ZRPOS:
        send_file_header(zm);
        break;
    case ZM_TX__WAIT_ACK:
        send_block(zm);
        break;
    case ZM_TX__WAIT_ZRINIT_EOF:
        send_eof(zm);
        break;
    case ZM_TX__WAIT_ZFIN:
        send_hex(zm, ZFIN, 0);
        break;
    case ZM_TX__COMMAND:
        send_command(zm);
        break;
    case ZM_TX__IDLE:
        // The receiving side repeats its request: the position it wants while data is due,
        // otherwise its readiness. The sender can continue from either.
        if (zm->zm_state == ZM_RX__WAIT_DATA)
            send_hex(zm, ZRPOS, zm->position);
        else
            send_hex(zm, ZRINIT, 0);
        break;
    default:
        break;
    }
}

// Block size from a ZRINIT: 1024 when its first buffer-size byte is set,
// otherwise the second byte in KiB; a receiver without a limit (both 0)
// keeps 1024.
void block_size_from_zrinit(zm_context_t* zm, const uint8_t* hdr)
{
    // A second byte of 8 with a first byte of 0 gives blocks of 8192 bytes.
    if (hdr[1] != 0 || hdr[2] == 0)
        zm->block_size = ZM_BLOCK_SIZE;
    else
        zm->block_size = uint32_t(hdr[2]) * 1024u;
}

// Advances the sending side by one header. A header that does not fit the waiting state is
// ignored, so late or repeated answers do no harm. An awaited one renews the deadline through
// event_arrived and selects the state that act carries out on the next step.
void sender_header(zm_context_t* zm, const uint8_t* hdr)
{
    const uint8_t type = hdr[0];
    const uint32_t pos = header_pos(hdr);
    if (type == ZRINIT)
        block_size_from_zrinit(zm, hdr);
    if (type == ZNAK) {
        // The receiver could not read what we sent last: send it again.
        ++zm->stat.retries;
        repeat_wait(zm);
        deadline_renew(zm);
        return;
    }
    switch (zm->zm_transmit_state) {
    case ZM_TX__WAIT_ZRINIT:
        if (type == ZRINIT) {
            event_arrived(zm);
            zm->zm_transmit_state = ZM_TX__FILE_HEADER;
        }
        break;
    case ZM_TX__WAIT_ZRPOS:
        if (type == ZRPOS) {
            event_arrived(zm);
            // The receiver chooses the starting point, so sending may begin beyond 0 when it
            // already has a part of the file.
            set_position(zm, pos);
            zm->zm_transmit_state = ZM_TX__DATA_HEADER;
        } else if (type == ZSKIP) {
            // The session still closes properly; the caller learns from the
            // flag that the file was not taken.
            event_arrived(zm);
            fw_log(RT_LOG_WARNING, "zm__engine. The receiver skipped file '%s'.", zm->file_name);
            zm->file_skipped = true;
            zm->zm_transmit_state = ZM_TX__ZFIN;
        }
        break;
    case ZM_TX__WAIT_ACK:
        if (type == ZACK || type == ZRPOS) {
            event_arrived(zm);
            // At position 1024 with a block of 1024, ZACK 2048 is the normal answer. Another
            // position, or a ZRPOS, counts as a retry, and sending resumes where the receiver
            // says.
            if (type == ZRPOS || pos != zm->position + zm->block_len)
                ++zm->stat.retries;
            set_position(zm, pos);
            zm->zm_transmit_state = ZM_TX__DATA_HEADER;
        }
        break;
    case ZM_TX__WAIT_ZRINIT_EOF:
        if (type == ZRINIT) {
            event_arrived(zm);
            zm->zm_transmit_state = ZM_TX__ZFIN;
        } else if (type == ZRPOS && pos < zm->file_size) {
            event_arrived(zm);
            ++zm->stat.retries;
            set_position(zm, pos);
            zm->zm_transmit_state = ZM_TX__DATA_HEADER;
        }
        break;
    case ZM_TX__WAIT_ZFIN:
        if (type == ZFIN) {
            event_arrived(zm);
            zm->zm_transmit_state = ZM_TX__OO;
        }
        break;
    case ZM_TX__COMMAND:
        if (type == ZCOMPL) {
            event_arrived(zm);
            // The position field of ZCOMPL holds the command's return value here, not a file
            // offset.
            if (zm->cb.answer)
                zm->cb.answer(zm, pos);
            zm->zm_transmit_state = ZM_TX__ZFIN;
        }
        break;
    default:
        break;
    }
}

// --- receiving side ---------------------------------------------------

void send_zrinit(zm_context_t* zm)
{
    // The zeros in the buffer-size bytes announce no limit, and the capabilities sit in the last
    // byte.
    uint8_t hdr[5] = {ZRINIT, 0, 0, 0, CANFDX | CANOVIO};
    send_hex_header(zm, hdr);
    out_flush(zm);
}

// The file header's subpacket: name, NUL, then "size mtime mode ...".
void receiver_file_info(zm_context_t* zm)
{
    // Ends the text for strtoull below; when the subpacket fills the buffer, its last byte is
    // given up for that.
    zm->rx_data[zm->rx_len < ZM_SUBPACKET_MAX ? zm->rx_len : ZM_SUBPACKET_MAX - 1] = 0;
    const char* name = reinterpret_cast<const char*>(zm->rx_data);
    // Bounded by the received length, as a sender may leave out the zero after the name.
    const size_t name_len = strnlen(name, size_t(zm->rx_len));
    std::snprintf(zm->file_name, sizeof zm->file_name, "%.*s", int(name_len), name);
    unsigned long long size = 0;
    bool size_known = false;
    if (int(name_len) + 1 < zm->rx_len) {
        const char* info = name + name_len + 1;
        char* end = nullptr;
        size = std::strtoull(info, &end, 10);
        // At least one digit must have been read. The minus is tested separately because strtoull
        // accepts it and would turn "-1" into a huge number.
        size_known = end != info && *info != '-';
    }
    if (!size_known || size > ZM_RECEIVE_SIZE_MAX) {
        fw_log(RT_LOG_CRITICAL,
               "zm__engine. File '%s' refused: announced size %s%llu is not accepted (at most %u bytes).",
               zm->file_name, size_known ? "" : "unknown, ", size, unsigned(ZM_RECEIVE_SIZE_MAX));
        // ZSKIP declines the file but not the session. The peer closes with ZFIN and the result is
        // then ZM_RESULT__RECEIVED, so a caller has to look at this flag too.
        zm->file_refused = true;
        send_hex(zm, ZSKIP, 0);
        zm->zm_state = ZM_RX__WAIT_FIN;
        return;
    }
    zm->file_size = uint32_t(size);
    // Room is made before ZRPOS goes out, because data may follow that request at once. Without an
    // rx_prepare callback no file is accepted.
    if (!zm->cb.rx_prepare || !zm->cb.rx_prepare(zm, zm->file_size)) {
        fw_log(RT_LOG_CRITICAL, "zm__engine. No room for file '%s' of %u bytes.", zm->file_name,
               unsigned(zm->file_size));
        zm->file_refused = true;
        send_hex(zm, ZSKIP, 0);
        zm->zm_state = ZM_RX__WAIT_FIN;
        return;
    }
    if (zm->cb.rx_reset)
        zm->cb.rx_reset(zm);
    set_position(zm, 0);
    send_hex(zm, ZRPOS, 0);
    zm->zm_state = ZM_RX__WAIT_DATA;
}

void receiver_header(zm_context_t* zm, const uint8_t* hdr)
{
    const uint8_t type = hdr[0];
    const uint32_t pos = header_pos(hdr);
    switch (type) {
    case ZRQINIT:
        // Idle is accepted as well, so a peer that opens a session by itself gets an answer
        // without zm__receive_start.
        if (zm->zm_state == ZM_RX__IDLE || zm->zm_state == ZM_RX__WAIT_FILE) {
            event_arrived(zm);
            zm->zm_state = ZM_RX__WAIT_FILE;
            send_zrinit(zm);
        }
        break;
    case ZFILE:
        // The subpacket that follows carries the file information.
        break;
    case ZDATA:
        if (zm->zm_state == ZM_RX__WAIT_DATA) {
            event_arrived(zm);
            // Data for another position cannot be stored in order. The frame's subpackets are
            // dropped and the wanted position is asked for. header_arrived clears discard before
            // it calls this, so the flag set here lasts for the whole frame.
            if (pos != zm->position) {
                zm->parser.discard = true;
                ++zm->stat.retries;
                send_hex(zm, ZRPOS, zm->position);
            }
        } else {
            zm->parser.discard = true;
        }
        break;
    case ZEOF:
        // A ZEOF at another position means data was lost on the way. It is ignored, and the ZRPOS
        // repeated at the deadline fetches the rest.
        if (zm->zm_state == ZM_RX__WAIT_DATA && pos == zm->position) {
            event_arrived(zm);
            zm->file_received = true;
            zm->zm_state = ZM_RX__WAIT_FIN;
            send_zrinit(zm);
        }
        break;
    case ZFIN:
        if (zm->zm_state != ZM_RX__IDLE) {
            event_arrived(zm);
            send_hex(zm, ZFIN, 0);
            // The session has closed properly, which does not say that a file came; file_received
            // and file_refused tell that.
            finish(zm, ZM_RESULT__RECEIVED);
        }
        break;
    default:
        break;
    }
}

// Handles a complete subpacket by the type of the header before it. Types other than ZSINIT, ZFILE
// and ZDATA, such as ZCOMMAND, are read to their end and have no effect.
void receiver_subpacket(zm_context_t* zm, bool crc_ok)
{
    const uint8_t end = zm->parser.frame_end;
    if (zm->rx_type == ZSINIT || zm->rx_type == ZFILE) {
        if (!crc_ok) {
            ++zm->stat.crc_errors;
            send_hex(zm, ZNAK, 0);
            return;
        }
        const bool before_file = zm->zm_state == ZM_RX__IDLE || zm->zm_state == ZM_RX__WAIT_FILE;
        if (zm->rx_type == ZSINIT) {
            // A sender that escapes every control character (or has an
            // attention text) says so with ZSINIT and sends no file until it
            // is acknowledged. The reader undoes any escape, and nothing here
            // needs the attention text.
            if (before_file) {
                deadline_renew(zm);
                send_hex(zm, ZACK, 0);
            }
        } else if (before_file) {
            event_arrived(zm);
            receiver_file_info(zm);
        } else if (zm->zm_state == ZM_RX__WAIT_DATA) {
            // The sender missed our ZRPOS and offers the file again.
            event_arrived(zm);
            send_hex(zm, ZRPOS, zm->position);
        }
        return;
    }
    if (zm->rx_type != ZDATA || zm->parser.discard || zm->zm_state != ZM_RX__WAIT_DATA)
        return;
    if (!crc_ok || zm->parser.overflow) {
        ++zm->stat.crc_errors;
        // One bad subpacket makes the rest of the frame useless, as it would land at a wrong
        // position. The rest is dropped until the sender starts a new ZDATA.
        zm->parser.discard = true;
        send_hex(zm, ZRPOS, zm->position);
        return;
    }
    event_arrived(zm);
    // An empty subpacket stores nothing but may still ask for an acknowledgement below.
    if (zm->rx_len > 0) {
        if (!zm->cb.rx_store || !zm->cb.rx_store(zm, zm->position, zm->rx_data, zm->rx_len)) {
            fw_log(RT_LOG_CRITICAL, "zm__engine. Received data beyond the file's room at position %u.",
                   unsigned(zm->position));
            send_hex(zm, ZFIN, 0);
            finish(zm, ZM_RESULT__GAVE_UP_IDLE);
            return;
        }
        // Moves on after the data is stored, so the position asked for in ZRPOS or confirmed in
        // ZACK covers stored bytes alone.
        set_position(zm, zm->position + uint32_t(zm->rx_len));
    }
    if (end == ZCRCQ || end == ZCRCW)
        send_hex(zm, ZACK, zm->position);
}

// --- incoming stream --------------------------------------------------

bool frame_has_data(uint8_t type)
{
    return type == ZFILE || type == ZDATA || type == ZCOMMAND || type == ZSINIT;
}

void header_arrived(zm_context_t* zm, const uint8_t* hdr)
{
    zm_parser_t& p = zm->parser;
    p.state = P_SEEK;
    // Checked ahead of the two sides, so an abort ends the session in whatever state it is.
    if (hdr[0] == ZABORT || hdr[0] == ZCAN) {
        fw_log(RT_LOG_WARNING, "zm__engine. The peer aborted.");
        finish(zm, ZM_RESULT__ABORTED);
        return;
    }
    if (frame_has_data(hdr[0])) {
        zm->rx_type = hdr[0];
        zm->rx_header_pos = header_pos(hdr);
        // The data state is prepared before the handlers run, because they may set discard for
        // this very frame.
        zm->rx_len = 0;
        p.discard = false;
        p.overflow = false;
        p.escape = false;
        p.state = P_DATA;
    }
    if (zm->zm_transmit_state != ZM_TX__IDLE)
        sender_header(zm, hdr);
    else
        receiver_header(zm, hdr);
}

// A damaged header still shows that the peer is sending, so the deadline moves on. The repeat
// count is kept, since nothing awaited has arrived.
void header_dropped(zm_context_t* zm)
{
    ++zm->stat.crc_errors;
    zm->parser.state = P_SEEK;
    deadline_renew(zm);
}

void hex_complete(zm_context_t* zm)
{
    uint8_t bytes[7];
    uint32_t n = 0;
    // 14 digits make 7 bytes: the type, four value bytes and two CRC bytes. A character that is no
    // hex digit fails here, since the parser collects the digits unchecked.
    if (nv_str__bytes_from_hex(zm->parser.hex, 14, bytes, sizeof bytes, &n) != NVR_OK || n != 7) {
        header_dropped(zm);
        return;
    }
    uint16_t crc = 0;
    for (int i = 0; i < 5; ++i)
        crc = zm__crc16__update(crc, bytes[i]);
    if (crc != (uint16_t(bytes[5]) << 8 | bytes[6])) {
        header_dropped(zm);
        return;
    }
    header_arrived(zm, bytes);
    // A hex header ends its line even when a subpacket follows it (sz -e
    // sends its ZSINIT so); that line end is not data.
    if (zm->parser.state == P_DATA)
        zm->parser.state = P_HEX_CR;
}

void bin_complete(zm_context_t* zm)
{
    const uint8_t* b = zm->parser.hdr;
    uint16_t crc = 0;
    for (int i = 0; i < 5; ++i)
        crc = zm__crc16__update(crc, b[i]);
    if (crc != (uint16_t(b[5]) << 8 | b[6])) {
        header_dropped(zm);
        return;
    }
    uint8_t hdr[5];
    std::memcpy(hdr, b, 5);
    header_arrived(zm, hdr);
}

// Checks the CRC over the unescaped data and the end byte, lets the receiving side act, then
// decides where parsing goes on. While sending, subpackets from the peer are parsed but not used.
void subpacket_complete(zm_context_t* zm)
{
    zm_parser_t& p = zm->parser;
    uint16_t crc = 0;
    for (int i = 0; i < zm->rx_len; ++i)
        crc = zm__crc16__update(crc, zm->rx_data[i]);
    crc = zm__crc16__update(crc, p.frame_end);
    const bool crc_ok = crc == (uint16_t(p.crc[0]) << 8 | p.crc[1]);
    zm->crc = crc;
    const uint8_t end = p.frame_end;
    // Another subpacket of the same frame follows ZCRCG and ZCRCQ.
    const bool more = crc_ok && (end == ZCRCG || end == ZCRCQ);
    if (zm->zm_transmit_state == ZM_TX__IDLE)
        receiver_subpacket(zm, crc_ok);
    // The handler may have ended the session, and finish has then already set the parser state.
    if (zm->result != ZM_RESULT__WORKING)
        return;
    if (more) {
        zm->rx_len = 0;
        p.overflow = false;
        p.state = P_DATA;
    } else {
        p.state = P_SEEK;
    }
}

// One byte of a binary header or subpacket with ZDLE decoding; -1 while the
// byte was only the escape, -2 for a subpacket end (in frame_end).
int unescape(zm_context_t* zm, uint8_t byte)
{
    zm_parser_t& p = zm->parser;
    if (!p.escape) {
        if (byte == ZDLE) {
            p.escape = true;
            return -1;
        }
        // Flow control bytes are always escaped by the sender; raw ones
        // come from the line.
        if ((byte & 0x7F) == XON || (byte & 0x7F) == 0x13)
            return -1;
        return byte;
    }
    p.escape = false;
    switch (byte) {
    case ZCRCE:
    case ZCRCG:
    case ZCRCQ:
    case ZCRCW:
        p.frame_end = byte;
        return -2;
    case ZRUB0:
        return 0x7F;
    case ZRUB1:
        return 0xFF;
    default:
        // Undoes the change made by zm__byte__escape: ZDLE 0x51 gives 0x11 again.
        return byte ^ 0x40;
    }
}

// Advances the parser by one byte. Its whole position is kept in the context, so a frame may be
// spread over many reads.
void parse_byte(zm_context_t* zm, uint8_t byte)
{
    zm_parser_t& p = zm->parser;
    switch (p.state) {
    case P_SEEK:
        if (byte == ZPAD)
            p.state = P_PAD;
        if (byte == ZDLE) {
            // Five cancels in a row end the session as the protocol says.
            if (++p.cancels >= 5) {
                p.cancels = 0;
                fw_log(RT_LOG_WARNING, "zm__engine. The peer cancelled.");
                finish(zm, ZM_RESULT__ABORTED);
            }
        } else {
            p.cancels = 0;
        }
        break;
    case P_PAD:
        // Further pad bytes keep the state, which a hex header needs as it starts with two of
        // them.
        if (byte == ZDLE)
            p.state = P_DLE;
        else if (byte != ZPAD)
            p.state = P_SEEK;
        break;
    case P_DLE:
        if (byte == ZBIN) {
            p.state = P_BIN;
            p.hdr_len = 0;
            p.escape = false;
        } else if (byte == ZHEX) {
            p.state = P_HEX;
            p.hex_len = 0;
        } else {
            // Binary headers with CRC-32 are not accepted: the receiving
            // side never offers them.
            header_dropped(zm);
        }
        break;
    case P_BIN: {
        const int v = unescape(zm, byte);
        if (v == -1)
            break;
        // A header has no subpacket end inside it, so this one is damaged.
        if (v == -2) {
            header_dropped(zm);
            break;
        }
        p.hdr[p.hdr_len++] = uint8_t(v);
        if (p.hdr_len == 7)
            bin_complete(zm);
        break;
    }
    case P_HEX:
        p.hex[p.hex_len++] = char(byte);
        if (p.hex_len == 14)
            hex_complete(zm);
        break;
    case P_HEX_CR:
    case P_HEX_LF: {
        const bool at_cr = p.state == P_HEX_CR;
        const bool line_end = (byte & 0x7F) == (at_cr ? '\r' : '\n');
        p.state = at_cr && line_end ? P_HEX_LF : P_DATA;
        // A byte that is no line end already belongs to the data and is parsed again. The state is
        // P_DATA by then, so this goes one level deep.
        if (!line_end)
            parse_byte(zm, byte);
        break;
    }
    case P_DATA: {
        const int v = unescape(zm, byte);
        if (v == -1)
            break;
        if (v == -2) {
            p.state = P_DATA_CRC;
            p.crc_len = 0;
            break;
        }
        // Bytes beyond the buffer are dropped and flagged, while reading goes on to the frame end
        // so that the parser stays in step with the stream.
        if (zm->rx_len < ZM_SUBPACKET_MAX)
            zm->rx_data[zm->rx_len++] = uint8_t(v);
        else
            p.overflow = true;
        break;
    }
    case P_DATA_CRC: {
        // The CRC bytes can be escaped like the data, so they pass through the same decoding.
        const int v = unescape(zm, byte);
        if (v == -1)
            break;
        if (v == -2) {
            // A frame end where a CRC byte belongs: the subpacket is broken.
            p.crc[0] = p.crc[1] = 0;
            // Completes the subpacket at once with a zero CRC instead of waiting for a byte that
            // is not coming.
            p.crc_len = 2;
        } else {
            p.crc[p.crc_len++] = uint8_t(v);
        }
        if (p.crc_len == 2)
            subpacket_complete(zm);
        break;
    }
    default:
        p.state = P_SEEK;
        break;
    }
}

// --- the step ---------------------------------------------------------

// Sends what an acting state asks; true when the step is used up by it.
bool act(zm_context_t* zm)
{
    // The waiting states fall to the default and return false, which sends zm__engine on to
    // reading.
    switch (zm->zm_transmit_state) {
    case ZM_TX__START:
        send_start_text(zm);
        send_hex(zm, ZRQINIT, 0);
        zm->zm_transmit_state = ZM_TX__WAIT_ZRINIT;
        deadline_renew(zm);
        return true;
    case ZM_TX__FILE_HEADER:
        send_file_header(zm);
        // The deadline is not renewed here: event_arrived has just done so on the way into this
        // state.
        zm->zm_transmit_state = ZM_TX__WAIT_ZRPOS;
        return true;
    case ZM_TX__DATA_HEADER:
    case ZM_TX__BLOCK:
        zm->zm_transmit_state = ZM_TX__BLOCK;
        // send_block selects the next state by itself, depending on whether the block was the last
        // one.
        send_block(zm);
        return true;
    case ZM_TX__ZFIN:
        send_hex(zm, ZFIN, 0);
        zm->zm_transmit_state = ZM_TX__WAIT_ZFIN;
        return true;
    case ZM_TX__COMMAND:
        // This state both sends and waits, so a flag marks the command as sent; without it the
        // command would go out on every step and nothing would be read.
        if (zm->command_sent)
            return false;
        send_command(zm);
        zm->command_sent = true;
        deadline_renew(zm);
        return true;
    case ZM_TX__OO:
        // The closing letters get no reply, so the session is finished right after them.
        out_text(zm, "OO");
        out_flush(zm);
        finish(zm, ZM_RESULT__DONE);
        return true;
    default:
        return false;
    }
}

} // namespace

// One byte of the CRC-16 with polynomial 0x1021, highest bit first. From 0, the byte 0x01 gives
// 0x0100, seven shifts bring it to 0x8000, and the eighth drops the top bit and leaves 0x1021.
uint16_t zm__crc16__update(uint16_t crc, uint8_t byte)
{
    crc ^= uint16_t(byte) << 8;
    for (int i = 0; i < 8; ++i)
        crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    return crc;
}

uint16_t zm__crc16__calc(const uint8_t* data, uint32_t len)
{
    // Starts from 0xFFFF, while the frame CRCs in this file start from 0, so the two are not
    // interchangeable. Null data or a zero length returns 0xFFFF.
    uint16_t crc = 0xFFFF;
    for (uint32_t i = 0; data && i < len; ++i)
        crc = zm__crc16__update(crc, data[i]);
    return crc;
}

// Returns the number of bytes the escaped form takes, 1 or 2; out needs room for two. 0x11 becomes
// 0x18 0x51. With a null out it just counts.
int zm__byte__escape(uint8_t byte, uint8_t* out)
{
    if (must_escape(byte)) {
        if (out) {
            out[0] = ZDLE;
            out[1] = uint8_t(byte ^ 0x40);
        }
        return 2;
    }
    if (out)
        out[0] = byte;
    return 1;
}

// got is zeroed first, so zm__engine parses nothing when the port offers no reading.
bool zm__read__direct(zm_context_t* zm, rt_handle_t h, uint8_t* dst, int size, int* got)
{
    (void)zm;
    if (got)
        *got = 0;
    if (!host_tables.port || !host_tables.port->read_any)
        return false;
    return host_tables.port->read_any(h, reinterpret_cast<char*>(dst), size, got, 128) == RT_TRUE;
}

void zm__context__init(zm_context_t* zm, rt_handle_t port, rt_ctx_t flow_ctx, const zm_callbacks_t* callbacks,
                       void* user)
{
    if (!zm)
        return;
    // Wipes statistics, flags and a running session, so it belongs before a start function and not
    // in the middle of a transfer.
    std::memset(zm, 0, sizeof *zm);
    if (callbacks)
        zm->cb = *callbacks;
    // Clock, read and write get defaults and are called without a test from here on. The other
    // callbacks stay optional and are tested where they are used.
    if (!zm->cb.clock_ms)
        zm->cb.clock_ms = default_clock;
    if (!zm->cb.read)
        zm->cb.read = zm__read__direct;
    if (!zm->cb.write)
        zm->cb.write = default_write;
    zm->user = user;
    zm->port = port;
    zm->flow_ctx = flow_ctx;
    zm->zm_transmit_state = ZM_TX__IDLE;
    zm->zm_state = ZM_RX__IDLE;
    zm->block_size = ZM_BLOCK_SIZE;
    zm->parser.state = P_SEEK;
}

// Prepares the session and sends nothing yet; the first zm__engine call does. Returns 0 when
// started, or 1 when an argument is null or the name does not fit with its terminator.
int zm__file__send_start(zm_context_t* zm, const char* name)
{
    if (!zm || !name || std::strlen(name) >= sizeof zm->file_name)
        return 1;
    std::snprintf(zm->file_name, sizeof zm->file_name, "%s", name);
    // The size is asked for once and stays fixed for the session; without the callback the file is
    // sent as empty.
    zm->file_size = zm->cb.file_size ? zm->cb.file_size(zm) : 0;
    zm->position = 0;
    zm->retries = 0;
    zm->result = ZM_RESULT__WORKING;
    zm->write_failed = false;
    zm->file_skipped = false;
    zm->parser.state = P_SEEK;
    zm->zm_state = ZM_RX__IDLE;
    zm->zm_transmit_state = ZM_TX__START;
    deadline_renew(zm);
    return 0;
}

// Returns 0 when started and 1 when refused, like zm__file__send_start. The context keeps its own
// copy of the command because a repeat has to send it again.
int zm__command__send_start(zm_context_t* zm, const char* command)
{
    if (!zm || !command || std::strlen(command) > ZM_COMMAND_MAX)
        return 1;
    std::snprintf(zm->command, sizeof zm->command, "%s", command);
    zm->command_sent = false;
    zm->retries = 0;
    zm->result = ZM_RESULT__WORKING;
    zm->write_failed = false;
    zm->parser.state = P_SEEK;
    zm->zm_state = ZM_RX__IDLE;
    zm->zm_transmit_state = ZM_TX__COMMAND;
    deadline_renew(zm);
    return 0;
}

void zm__receive_start(zm_context_t* zm)
{
    if (!zm)
        return;
    zm->zm_transmit_state = ZM_TX__IDLE;
    zm->zm_state = ZM_RX__WAIT_FILE;
    zm->result = ZM_RESULT__WORKING;
    zm->file_received = false;
    zm->file_refused = false;
    zm->write_failed = false;
    zm->retries = 0;
    zm->parser.state = P_SEEK;
    set_position(zm, 0);
    // Unlike the two send starts, this writes to the port at once, so the port has to be ready
    // before the call.
    send_zrinit(zm);
    deadline_renew(zm);
}

int zm__engine(zm_context_t* zm)
{
    if (!zm)
        return ZM_RESULT__GAVE_UP_IDLE;
    // Set anew on each call, so an end result is reported by one call alone. A caller has to stop
    // there; stepping an idle context returns ZM_RESULT__WORKING again.
    zm->result = ZM_RESULT__WORKING;
    // Noted before the step, as finish puts both states back to idle. An idle context still reads
    // and parses but has no deadline to miss.
    const bool active = zm->zm_transmit_state != ZM_TX__IDLE || zm->zm_state != ZM_RX__IDLE;
    if (!act(zm)) {
        int got = 0;
        if (!zm->cb.read(zm, zm->port, zm->in, int(sizeof zm->in), &got)) {
            fw_log(RT_LOG_CRITICAL, "zm__engine. Read from the pipe failed.");
            zm->write_failed = true;
        }
        // Stops when the session ends; bytes left from the same read are dropped.
        for (int i = 0; i < got && zm->result == ZM_RESULT__WORKING; ++i)
            parse_byte(zm, zm->in[i]);
        // The signed difference survives a clock wrap: with a deadline of 0x10 and a clock at
        // 0xFFFFFFF0 it is -32, so the deadline has not passed.
        if (zm->result == ZM_RESULT__WORKING && active && !zm->write_failed
            && int32_t(now(zm) - zm->deadline) > 0) {
            // Counts the repeats of one wait, because event_arrived sets it back to 0. Once
            // ZM_REPEATS_MAX repeats are used up, the next missed deadline ends the session.
            if (zm->retries >= ZM_REPEATS_MAX) {
                give_up(zm);
            } else {
                ++zm->retries;
                ++zm->stat.retries;
                repeat_wait(zm);
                deadline_renew(zm);
            }
        }
    }
    // Tested once at the end of the step, so failed reads, failed writes and missing file data
    // take the same way out.
    if (zm->write_failed && zm->result == ZM_RESULT__WORKING && active) {
        peer__cancel(zm);
        finish(zm, zm->zm_transmit_state == ZM_TX__IDLE ? ZM_RESULT__GAVE_UP_IDLE : ZM_RESULT__GAVE_UP);
    }
    return zm->result;
}
