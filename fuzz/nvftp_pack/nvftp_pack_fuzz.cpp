// NV_FTP packs as the parser thread takes them from the pipe: the same
// stream, read as the pipe offers it and in fuzz-chosen pieces, gives the
// same packs as the whole stream handed to the parser at once; every pack
// accepted is the one the pack builder makes from its fields; the garbage
// counter never counts more than the bytes that were no pack. The packs
// accepted then go to the state machine as the unit's side, serving one
// file under every name, and every pack it writes back is one the parser
// accepts whole.
//
// Input: byte 0 (low four bits) is the length L of a piece plan, the next
// L bytes are piece sizes, the rest is the stream.
#include "fuzz/support/fuzz_support.h"
#include "plugins/Utils/ftp/nvftp/bdm/lib/nv_memory.h"
#include "plugins/Utils/ftp/nvftp/platform/nv_ftp_platform.h"

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The stream is far longer than the largest pack; more only repeats the
// same paths slower.
const size_t kStreamMax = 3u * 16057u;

// The tick of every timer. It stands still while the parser runs: a held
// pack start never grows too old, so the piece sizes alone decide what the
// parser sees. The state machine's waits are run out by moving it on.
const uint32_t kTickStart = 0x12340000u;
uint32_t g_tick = kTickStart;

uint32_t harnessTick()
{
    return g_tick;
}

// A peer's write lands in the unit's memory; larger announcements are
// refused, as a unit with less room would.
const uint32_t kFileMax = 256u * 1024u;

// The far end of the pipe: hands out the stream, as much as is asked or
// in the planned pieces, and keeps what the engine writes.
struct Pipe {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    const uint8_t* plan = nullptr;
    size_t planLen = 0;
    size_t step = 0;
    std::vector<Bytes> written; // one pack a write
};

rt_bool_t pipeRead(rt_handle_t h, char* dst, int len, int* got, int)
{
    Pipe* p = reinterpret_cast<Pipe*>(h);
    size_t k = p->size - p->pos;
    if (size_t(len) < k)
        k = size_t(len);
    if (p->planLen) {
        const size_t piece = size_t(p->plan[p->step++ % p->planLen]) + 1;
        if (piece < k)
            k = piece;
    }
    std::memcpy(dst, p->data + p->pos, k);
    p->pos += k;
    *got = int(k);
    return RT_TRUE;
}

rt_bool_t pipeWrite(rt_handle_t h, const char* data, int len, int* written)
{
    Pipe* p = reinterpret_cast<Pipe*>(h);
    p->written.emplace_back(data, data + len);
    *written = len;
    return RT_TRUE;
}

// The unit's file area: one file under every name; a file a peer wrote is
// taken over and dropped.
const Bytes& servedFile()
{
    static const Bytes file = [] {
        Bytes f(40000);
        for (size_t i = 0; i < f.size(); ++i)
            f[i] = uint8_t(i * 13 + 5);
        return f;
    }();
    return file;
}

nvr fileGet(void*, const char*, const uint8_t** pp_data, uint32_t* p_sz)
{
    *pp_data = servedFile().data();
    *p_sz = uint32_t(servedFile().size());
    return NVR_OK;
}

void filePut(void*, const char*, uint8_t* p_data, uint32_t)
{
    nv_free(p_data);
}

// One engine on the fake pipe, without threads, made once (its buffers
// are large). Every use starts from the record as it stood after the
// set-up, so nothing of one input reaches the next.
struct Engine {
    Engine()
    {
        port.read_any = pipeRead;
        port.write = pipeWrite;
        callee.file_get = fileGet;
        callee.file_put = filePut;
        cfg.platform_specific.p_port = &port;
        cfg.platform_specific.p_flow = &flow;
        cfg.platform_specific.p_callee = &callee;
        cfg.fn_tick = harnessTick;
        FUZZ_CHECK(nv_ftp_platform__init(&cfg) == NVR_OK);
        cfg.sz_file_max = kFileMax;
        // The garbage line is not due while the tick stands still, so the
        // counter keeps every byte it counted.
        cfg.tm_garbage_log_last = kTickStart;
        pristine = cfg;
    }
    nv_ftp__cfg_t& fresh(Pipe& pipe)
    {
        if (cfg.p_task != NULL)
            nv_ftp__task__terminate(&cfg, 0);
        if (cfg.platform_specific.is_file_buff_owned)
            nv_free(cfg.platform_specific.p_file_buff);
        // Packs left fixed leave the buffer's data signal up; without any
        // the clear is skipped, since its empty wait costs a system call.
        if (cfg.h_bip_buf.qty_fixed > 0)
            nv_bip_buffer__clear(&cfg.h_bip_buf);
        cfg = pristine;
        g_tick = kTickStart;
        cfg.platform_specific.h_pipe = reinterpret_cast<rt_handle_t>(&pipe);
        return cfg;
    }
    rt_port_api_t port {};
    rt_flow_api_t flow {};
    nv_ftp__callee_t callee {};
    nv_ftp__cfg_t cfg {};
    nv_ftp__cfg_t pristine {};
};

Engine* g_engine = nullptr;

struct Outcome {
    std::vector<Bytes> packs;
    uint32_t garbage = 0;
};

// The whole stream handed to the parser at once, pack after pack.
Outcome parseWhole(const uint8_t* data, size_t size)
{
    Pipe none;
    nv_ftp__cfg_t& cfg = g_engine->fresh(none);
    Bytes buf(data, data + size);
    Outcome out;
    uint8_t* p = buf.data();
    uint32_t n = uint32_t(buf.size());
    while (n > 0) {
        uint8_t* pack = nullptr;
        uint32_t sz = 0, remain = 0, wait = 0;
        uint8_t ready = 0;
        FUZZ_CHECK(nv_ftp__parser(&cfg, p, n, &pack, &sz, &ready, &remain, &wait) == NVR_OK);
        if (!ready) {
            // What is held is the tail of the buffer, waiting for the rest.
            if (pack)
                FUZZ_CHECK(pack + remain == buf.data() + buf.size() && remain == sz && wait > 0);
            break;
        }
        FUZZ_CHECK(pack >= p && pack + sz <= p + n && remain == uint32_t(p + n - (pack + sz)));
        out.packs.emplace_back(pack, pack + sz);
        p = pack + sz;
        n = remain;
    }
    out.garbage = cfg.garbage_cnt;
    return out;
}

// The stream through the parser thread's pass, the fixed packs taken from
// the bip buffer after each pass as the FSM thread would.
Outcome parsePasses(const uint8_t* data, size_t size, const uint8_t* plan, size_t planLen)
{
    Pipe pipe;
    pipe.data = data;
    pipe.size = size;
    pipe.plan = plan;
    pipe.planLen = planLen;
    nv_ftp__cfg_t& cfg = g_engine->fresh(pipe);
    Outcome out;
    // Every pass reads at least one byte while the stream lasts; a pass
    // that reads none would spin the thread.
    while (pipe.pos < pipe.size) {
        const size_t before = pipe.pos;
        nv_ftp__parser__pass(&cfg);
        FUZZ_CHECK(pipe.pos > before);
        uint8_t* item = nullptr;
        uint32_t sz = 0;
        // Peeked only while items are fixed: an empty peek waits out a
        // timer, which would slow the fuzzer down tenfold.
        while (cfg.h_bip_buf.qty_fixed > 0 && nv_bip_buffer__peek(&cfg.h_bip_buf, &item, &sz, 0) == NVR_OK) {
            out.packs.emplace_back(item, item + sz);
            nv_bip_buffer__unfix(&cfg.h_bip_buf);
        }
    }
    out.garbage = cfg.garbage_cnt;
    return out;
}

// The pack the builder makes from the fields of an accepted one: the
// fields are read with the parser's getters and laid out with the
// builder's putters in a zeroed transmit buffer, and the sender adds the
// magic, the size and the CRC. The three bytes after the mode are
// reserved: nothing reads them, the builder leaves them 0.
Bytes rebuild(const Bytes& pack)
{
    Pipe pipe;
    nv_ftp__cfg_t& cfg = g_engine->fresh(pipe);
    const uint8_t* in = pack.data();
    uint8_t* out = cfg.p_pack_tx;
    std::memset(out, 0, pack.size());
    const uint32_t type = nv_ftp__le16_get(in, NV_FTP__OFF_TYPE);
    nv_ftp__le16_put(out, NV_FTP__OFF_TYPE, uint16_t(type));
    nv_ftp__le32_put(out, NV_FTP__OFF_ID, nv_ftp__le32_get(in, NV_FTP__OFF_ID));
    auto copy32 = [&](uint32_t off) { nv_ftp__le32_put(out, off, nv_ftp__le32_get(in, off)); };
    auto copyVar = [&](uint32_t offSz, uint32_t off) {
        const uint32_t n = nv_ftp__le32_get(in, offSz);
        nv_ftp__le32_put(out, offSz, n);
        FUZZ_CHECK(off + n <= pack.size());
        std::memcpy(out + off, in + off, n);
    };
    nv_ftp__transfer_cfg_t tc {};
    switch (type) {
    case NV_FTP__PACK__RTRAM:
    case NV_FTP__PACK__RTRAS:
    case NV_FTP__PACK__RTWAM:
    case NV_FTP__PACK__RTWAS:
        nv_ftp__transfer_cfg__get(in, &tc);
        nv_ftp__transfer_cfg__put(out, &tc);
        copy32(NV_FTP__OFF_RT_FILE_SZ);
        copy32(NV_FTP__OFF_RT_FILE_CRC);
        out[NV_FTP__OFF_RT_MODE] = in[NV_FTP__OFF_RT_MODE];
        copyVar(NV_FTP__OFF_RT_NAME_SZ, NV_FTP__OFF_RT_NAME);
        break;
    case NV_FTP__PACK__CTRAM:
    case NV_FTP__PACK__CTRAS:
    case NV_FTP__PACK__CTWAM:
    case NV_FTP__PACK__CTWAS:
        nv_ftp__transfer_cfg__get(in, &tc);
        nv_ftp__transfer_cfg__put(out, &tc);
        copy32(NV_FTP__OFF_CT_PENDING);
        copy32(NV_FTP__OFF_CT_FILE_SZ);
        copy32(NV_FTP__OFF_CT_FILE_CRC);
        break;
    case NV_FTP__PACK__FRM_RQST:
    case NV_FTP__PACK__FRM_ACK: copy32(NV_FTP__OFF_POS); break;
    case NV_FTP__PACK__DONE: copy32(NV_FTP__OFF_DONE_CRC); break;
    case NV_FTP__PACK__FRM_DT:
        copy32(NV_FTP__OFF_POS);
        copyVar(NV_FTP__OFF_DT_SZ, NV_FTP__OFF_DT_DATA);
        break;
    case NV_FTP__PACK__ERROR:
        copy32(NV_FTP__OFF_ERR_NVR);
        copyVar(NV_FTP__OFF_ERR_DSCR_SZ, NV_FTP__OFF_ERR_DSCR);
        break;
    case NV_FTP__PACK__ABORT: copyVar(NV_FTP__OFF_ABT_DSCR_SZ, NV_FTP__OFF_ABT_DSCR); break;
    default: FUZZ_CHECK(!"an accepted pack of no known type");
    }
    FUZZ_CHECK(nv_ftp__pack__send(&cfg, out) == NVR_OK);
    FUZZ_CHECK(pipe.written.size() == 1);
    return pipe.written.front();
}

// The accepted packs handed to the state machine one by one (a pack is
// worked on in place, as in the bip buffer), then its waits run out; what
// it wrote meanwhile comes back.
std::vector<Bytes> serve(const std::vector<Bytes>& packs)
{
    Pipe pipe;
    nv_ftp__cfg_t& cfg = g_engine->fresh(pipe);
    uint32_t next = 0;
    for (const Bytes& pack : packs) {
        Bytes inPlace = pack;
        nv_ftp__fsm(&cfg, inPlace.data(), &next);
        g_tick += 1;
    }
    for (int i = 0; i < 4 && cfg.p_task != NULL; ++i) {
        g_tick += cfg.transfer_tm_wait_ack + 1;
        nv_ftp__fsm(&cfg, nullptr, &next);
    }
    if (cfg.p_task != NULL)
        nv_ftp__task__terminate(&cfg, 1);
    return pipe.written;
}

Bytes withoutReserved(Bytes pack)
{
    const uint32_t type = nv_ftp__le16_get(pack.data(), NV_FTP__OFF_TYPE);
    if (type >= NV_FTP__PACK__RTRAM && type <= NV_FTP__PACK__RTWAS)
        std::memset(pack.data() + NV_FTP__OFF_RT_MODE + 1, 0, 3);
    return pack;
}

size_t bytesOf(const std::vector<Bytes>& packs)
{
    size_t n = 0;
    for (const Bytes& p : packs)
        n += p.size();
    return n;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quietStart();
    // No logger is bound: the nv layer's lines go nowhere. Blocks come
    // from the process heap, so the leak check sees them.
    nv_memory__bind_process_heap();
    g_engine = new Engine; // lives as long as the process
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t planLen = data[0] & 0x0F;
    if (size < 1 + planLen)
        return 0;
    const uint8_t* plan = data + 1;
    const uint8_t* stream = plan + planLen;
    const size_t streamLen = size - 1 - planLen;
    if (streamLen > kStreamMax)
        return 0;

    const Outcome whole = parseWhole(stream, streamLen);
    const Outcome asOffered = parsePasses(stream, streamLen, nullptr, 0);
    const Outcome inPieces = parsePasses(stream, streamLen, plan, planLen);

    FUZZ_CHECK(asOffered.packs == whole.packs);
    FUZZ_CHECK(inPieces.packs == whole.packs);
    for (const Outcome* o : {&whole, &asOffered, &inPieces})
        FUZZ_CHECK(o->garbage + bytesOf(o->packs) <= streamLen);
    for (const Bytes& pack : whole.packs)
        FUZZ_CHECK(rebuild(pack) == withoutReserved(pack));

    for (const Bytes& sent : serve(whole.packs)) {
        const Outcome back = parseWhole(sent.data(), sent.size());
        FUZZ_CHECK(back.packs.size() == 1 && back.packs.front() == sent);
    }
    return 0;
}
