#pragma once
// The ZMODEM engine: sends one file from memory, receives one file into
// memory, or sends a command frame, one step per zm__engine call, over a
// pipe reached through a table of callbacks. One engine record per
// transfer, held by the caller; nothing is shared between records.
//
// The engine sends only: hex headers (ZRQINIT, and every header of the
// receiving side, ZFIN), binary headers with CRC-16 (ZFILE, ZDATA, ZEOF,
// ZCOMMAND) and data subpackets with CRC-16. It reads hex headers and
// binary headers with CRC-16.
#include "plugman/rt_plugin_api.h"

#include <stdint.h>

// Transmit states; callers end their loops when it is ZM_TX__IDLE.
enum zm_transmit_state_t {
    ZM_TX__START = 0,
    ZM_TX__WAIT_ZRINIT = 1,
    ZM_TX__FILE_HEADER = 2,
    ZM_TX__WAIT_ZRPOS = 3,
    ZM_TX__DATA_HEADER = 4,
    ZM_TX__BLOCK = 5,
    ZM_TX__WAIT_ACK = 6,
    ZM_TX__WAIT_ZRINIT_EOF = 7,
    ZM_TX__ZFIN = 8,
    ZM_TX__WAIT_ZFIN = 9,
    ZM_TX__OO = 10,
    ZM_TX__COMMAND = 11,
    ZM_TX__IDLE = 12
};

// Receive states (zm_state).
enum zm_receive_state_t {
    ZM_RX__IDLE = 0,
    ZM_RX__WAIT_FILE = 1, // ZRINIT sent, waiting for ZFILE
    ZM_RX__WAIT_DATA = 2, // ZRPOS sent, waiting for ZDATA or ZEOF
    ZM_RX__WAIT_FIN = 3   // file complete, ZRINIT sent, waiting for ZFIN
};

// Step results of zm__engine.
enum zm_result_t {
    ZM_RESULT__WORKING = 0,
    ZM_RESULT__RECEIVED = 1,      // the receiving side has finished
    ZM_RESULT__DONE = 2,          // the sending side ended with "OO"
    ZM_RESULT__GAVE_UP_IDLE = 3,  // gave up while the transmit side was idle
    ZM_RESULT__GAVE_UP = 4,       // gave up while sending
    ZM_RESULT__ABORTED = 5        // the peer sent ZABORT
};

// Indexes of the set callback.
enum zm_set_index_t {
    ZM_SET__POSITION = 0, // the file position moved
    ZM_SET__FINISHED = 1  // the engine stopped; value: the step result
};

enum {
    ZM_BLOCK_SIZE = 1024,
    ZM_COMMAND_MAX = 254,
    ZM_DEADLINE_MS = 10000,
    ZM_REPEATS_MAX = 7,
    ZM_WRITE_PIECE_MAX = 32768,
    ZM_READ_CHUNK = 4096,
    ZM_SUBPACKET_MAX = 8192,
    ZM_READ_BUFFER_SIZE = 6144,
    ZM_FILE_NAME_MAX = 256
};

// The largest file a peer may announce to the receiving side: the receive
// buffer is allocated for the announced size before any data arrives.
#define ZM_RECEIVE_SIZE_MAX (64u * 1024u * 1024u)

// A file in memory: what is sent, or what is being received.
typedef struct zm_file_t {
    char name[ZM_FILE_NAME_MAX];
    uint8_t* data;     // send: the caller's bytes; receive: host-allocated
    uint32_t size;     // announced / given size
    uint32_t capacity; // receive: bytes allocated (size + 1024)
    uint32_t received; // receive: bytes stored
} zm_file_t;

typedef struct zm_statistic_t {
    int retries;
    int crc_errors;
    int timeouts;        // waits measured
    uint32_t timeout_sum; // ms
    uint32_t timeout_min;
    uint32_t timeout_max;
} zm_statistic_t;

typedef struct zm_context_t zm_context_t;

typedef bool (*zm_read_fn)(zm_context_t* zm, rt_handle_t h, uint8_t* dst, int size, int* got);

// The callback table, in its fixed order. A null clock, read or write is
// the framework's own (fw_clock_ms, read_any with 128 ms, write).
typedef struct zm_callbacks_t {
    uint32_t (*clock_ms)(zm_context_t* zm);
    zm_read_fn read;
    bool (*write)(zm_context_t* zm, const uint8_t* data, int size, int* written);
    void (*reserved_1)(void);
    bool (*rx_prepare)(zm_context_t* zm, uint32_t size); // room for size + 1024 bytes
    void (*rx_reset)(zm_context_t* zm);                  // receive position back to 0
    zm_file_t* (*file_get)(zm_context_t* zm);
    bool (*rx_store)(zm_context_t* zm, uint32_t position, const uint8_t* data, int len);
    int (*tx_fetch)(zm_context_t* zm, uint32_t position, uint8_t* dst, int max);
    void (*set)(zm_context_t* zm, int index, uint32_t value);
    uint32_t (*file_size)(zm_context_t* zm);
    void (*reserved_2)(void);
    // The number a receiver answered to a command frame (its ZCOMPL value).
    void (*answer)(zm_context_t* zm, uint32_t value);
} zm_callbacks_t;

// Parser of the incoming byte stream (engine-private).
typedef struct zm_parser_t {
    int state;
    int kind;         // header form being read
    bool escape;      // ZDLE seen
    uint8_t hdr[7];   // type, four data bytes, CRC
    int hdr_len;
    char hex[16];
    int hex_len;
    int cancels;      // consecutive CAN bytes outside a frame
    uint8_t frame_end;
    uint8_t crc[2];
    int crc_len;
    bool discard;     // subpackets of this frame are not wanted
    bool overflow;
} zm_parser_t;

struct zm_context_t {
    zm_callbacks_t cb;
    void* user;         // the caller's context pointer
    rt_handle_t port;
    rt_ctx_t flow_ctx;

    int zm_transmit_state;
    int zm_state;
    int result;
    int retries;        // repeats of the current wait
    uint32_t deadline;
    uint32_t deadline_set;
    uint32_t block_size;
    uint32_t block_len;  // bytes of the block being sent
    char file_name[ZM_FILE_NAME_MAX];
    uint32_t file_size;
    uint32_t position;
    char command[ZM_COMMAND_MAX + 1];
    bool command_sent;
    bool file_received;
    bool file_refused;
    // The receiver answered the file header with ZSKIP: the session closes
    // with "OO" (result 2), yet the receiver holds nothing of the file.
    bool file_skipped;
    uint16_t crc;        // running CRC-16 of the frame being read or written
    zm_statistic_t stat;

    zm_parser_t parser;
    uint8_t rx_type;     // header whose subpackets are being read
    uint32_t rx_header_pos;
    uint8_t rx_data[ZM_SUBPACKET_MAX];
    int rx_len;

    uint8_t out[ZM_WRITE_PIECE_MAX];
    int out_len;
    bool write_failed;
    uint8_t in[ZM_READ_CHUNK];

    // Room for a buffered replacement of the read callback.
    uint8_t read_buffer[ZM_READ_BUFFER_SIZE];
    int read_count;
    int read_position;
};

// Puts the engine into its idle state (12) with a block size of 1024.
void zm__context__init(zm_context_t* zm, rt_handle_t port, rt_ctx_t flow_ctx, const zm_callbacks_t* callbacks,
                       void* user);
// Starts sending the file that the file callbacks serve under `name`;
// 0 when accepted.
int zm__file__send_start(zm_context_t* zm, const char* name);
// Queues a command frame; 1 for a null text or one longer than 254
// characters (nothing is sent), else 0.
int zm__command__send_start(zm_context_t* zm, const char* command);
// Makes the engine the receiving side: it announces itself with ZRINIT.
void zm__receive_start(zm_context_t* zm);
// One step: sends what the state asks, reads what the pipe has (one read
// callback), answers it, and checks the step deadline. Returns zm_result_t.
int zm__engine(zm_context_t* zm);

// The framework's direct read: one read_any of the requested length, 128 ms.
bool zm__read__direct(zm_context_t* zm, rt_handle_t h, uint8_t* dst, int size, int* got);

// CRC-16/XMODEM (0x1021, initial 0) update of one byte.
uint16_t zm__crc16__update(uint16_t crc, uint8_t byte);
// CRC-16 with initial value 0xFFFF over a buffer (the "CRC: %X" of a
// received file).
uint16_t zm__crc16__calc(const uint8_t* data, uint32_t len);
// Appends one byte, escaped when it must be, to the output; the bytes
// written (1 or 2) to `out` when non-null.
int zm__byte__escape(uint8_t byte, uint8_t* out);

// Logs the transfer statistics ("Transmit statistic:" ...).
void zm__statistic__log(const zm_context_t* zm);

// Whether the file send that ended with step result `result` left the whole
// file with the receiver: the session closed with "OO" and the receiver did
// not skip the file. Otherwise false, with the reason in `reason`.
bool zm__file__sent(const zm_context_t* zm, int result, char* reason, int reason_size);

// File transfers over the unit's file-transfer pipe (h_ftp) under its
// handle lock, with progress and flow reports through `ctx`.
rt_bool_t zm__send(rt_io_device_t dev, rt_ctx_t ctx, const char* remote_name, const char* data, int len);
rt_bool_t zm__receive(rt_io_device_t dev, rt_ctx_t ctx, char** data, int* len);
