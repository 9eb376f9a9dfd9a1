/* The NV_FTP file platform of a plug-in: the file of a transfer is one
 * buffer in memory, the pipe is a handle reached through the host's port
 * table, progress and cancellation go through the host's flow table, and a
 * flasher runs a transfer as one blocking call.
 *
 * Buffer ownership: a write run only reads the caller's buffer and never
 * frees it; a read run leaves the received file (a host allocation) in
 * p_file_buff / sz_file_data, and the caller takes it over. The caller sets
 * the buffer fields anew before every run. Requests started by the peer are
 * refused unless the platform was armed with a callee (the unit's side). */
#ifndef NV_FTP_PLATFORM_NV_FTP_PLATFORM_H
#define NV_FTP_PLATFORM_NV_FTP_PLATFORM_H

#include "plugins/Utils/ftp/nvftp/cross/nv_ftp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NV_FTP__PLATFORM__FILE_BUFF_INITIAL 1024000u
#define NV_FTP__PLATFORM__FILE_BUFF_GROW 102400u
#define NV_FTP__PLATFORM__PIPE_WAIT 1000u
#define NV_FTP__PLATFORM__RUN_WAIT 1000u
#define NV_FTP__PLATFORM__ARBITER_DSCR_SZ 256u

/* Defaults, buffers, bip buffer, CRC engines, semaphores. The record must
 * be zeroed (p_port / p_flow / p_callee / fn_tick may be preset). */
nvr nv_ftp_platform__init(nv_ftp__cfg_t* p_cfg);
/* Terminates a running task without telling the peer and releases all. */
nvr nv_ftp_platform__deinit(nv_ftp__cfg_t* p_cfg);
/* Runs one task as caller and waits for it: 0 DONE, 1 ERROR, 22 ABORT,
 * 13 when the flow was terminated, or the failure of the start. */
nvr nv_ftp_platform__task__run(nv_ftp__cfg_t* p_cfg, uint8_t type, uint8_t mode, const char* p_fn_local,
                               const char* p_fn_remote);
nvr nv_ftp__platform__task__terminate(nv_ftp__cfg_t* p_cfg);

/* What the engine calls. */
nvr nv_ftp__platform__file__open(nv_ftp__cfg_t* p_cfg, const char* p_fn, uint8_t is_write);
nvr nv_ftp__platform__file__close(nv_ftp__cfg_t* p_cfg);
nvr nv_ftp__platform__file__get_size(nv_ftp__cfg_t* p_cfg, uint32_t* p_sz);
nvr nv_ftp__platform__file__crc(nv_ftp__cfg_t* p_cfg, uint32_t* p_crc);
nvr nv_ftp__platform__file__read(nv_ftp__cfg_t* p_cfg, uint32_t file_position, uint8_t* p_dst, uint32_t sz,
                                 uint32_t* p_sz_read);
nvr nv_ftp__platform__file__write(nv_ftp__cfg_t* p_cfg, uint32_t file_position, const uint8_t* p_src, uint32_t sz);
nvr nv_ftp__platform__file__delete(nv_ftp__cfg_t* p_cfg, const char* p_fn);
nvr nv_ftp__platform__file__flush(nv_ftp__cfg_t* p_cfg);
int nv_ftp__platform__pipe__is_connected(nv_ftp__cfg_t* p_cfg);
nvr nv_ftp__platform__pipe__read(nv_ftp__cfg_t* p_cfg, uint8_t* p_dst, uint32_t sz, uint32_t* p_sz_read,
                                 uint32_t wait_ms);
nvr nv_ftp__platform__pipe__write(nv_ftp__cfg_t* p_cfg, const uint8_t* p_buf, uint32_t sz_buf);
nvr nv_ftp__platform__ask_arbiter(nv_ftp__cfg_t* p_cfg, uint8_t as_caller, const char* p_fn_local,
                                  const char* p_fn_remote, uint8_t is_direction_in, char* p_dscr, uint32_t sz_dscr);
void nv_ftp__platform__task__on_state(nv_ftp__cfg_t* p_cfg, uint8_t state);
void nv_ftp__platform__task__complete(nv_ftp__cfg_t* p_cfg);

#ifdef __cplusplus
}
#endif

#endif
