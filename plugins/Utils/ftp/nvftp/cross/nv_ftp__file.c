/* The task's file over the platform: open with its attributes, timed reads
 * and writes, and the CRC check of a received file. */
#include <stddef.h>

#include "plugins/Utils/ftp/nvftp/cross/nv_ftp.h"
#include "plugins/Utils/ftp/nvftp/platform/nv_ftp_platform.h"

/* Carries out file work for the current task through the platform calls. Opening can fill in the
   task's file_sz and file_crc, depending on the condition, and sets is_file_open, which closing
   clears again. Reads and writes are timed into the statistics of p_cfg, and their log lines on
   failure give the position and size that were asked for. The CRC check flushes, computes the CRC
   of the file and compares it with the task's file_crc, so that value must be set beforehand. */
nvr nv_ftp__file__open_and_store_attributes(nv_ftp__cfg_t* p_cfg, uint8_t cond)
{
    NV_CHECK(NULL, p_cfg != NULL, NVR_ERROR);
    NV_CHECK(p_cfg->log_ctx, p_cfg->p_task != NULL, NVR_ERROR);
    nv_ftp__task_t* t = p_cfg->p_task;
    nvr rc = NVR_OK;
    t->file_open_cond = cond;
    switch (cond) {
    case NV_FTP__FILE_OPEN__WRITE:
        /* The result of the delete is not looked at, so a missing old file does not stop the
           transfer: the open below decides. */
        if (t->mode == NV_FTP__MODE__OVERWRITE)
            nv_ftp__platform__file__delete(p_cfg, t->p_fn_local);
        rc = nv_ftp__platform__file__open(p_cfg, t->p_fn_local, 1);
        if (rc == NVR_OK)
            nv_log(p_cfg->log_ctx, NV_LOG_TRACE, "File '%s' opened for %s.", t->p_fn_local, "write");
        break;
    case NV_FTP__FILE_OPEN__READ__WITH_CRC_CALC:
    case NV_FTP__FILE_OPEN__READ__SKIP_CRC_CALC:
        rc = nv_ftp__platform__file__open(p_cfg, t->p_fn_local, 0);
        if (rc == NVR_OK) {
            nv_log(p_cfg->log_ctx, NV_LOG_TRACE, "File '%s' opened for %s.", t->p_fn_local, "read");
            /* Replaces the task's file_sz with the real size; the frame map derives its number of
               frames from it. */
            rc = nv_ftp__platform__file__get_size(p_cfg, &t->file_sz);
        }
        /* A failed size query skips the CRC and keeps its own code in rc for the common error exit
           below. */
        if (rc == NVR_OK && cond == NV_FTP__FILE_OPEN__READ__WITH_CRC_CALC) {
            rc = nv_ftp__platform__file__crc(p_cfg, &t->file_crc);
            if (rc == NVR_OK)
                nv_log(p_cfg->log_ctx, NV_LOG_TRACE, "File '%s' crc calculated.", t->p_fn_local);
        }
        break;
    /* Makes no open or size call here: file_sz keeps its value and only file_crc is filled in. */
    case NV_FTP__FILE_OPEN__READ__ONLY_CRC_CALC:
        rc = nv_ftp__platform__file__crc(p_cfg, &t->file_crc);
        if (rc == NVR_OK)
            nv_log(p_cfg->log_ctx, NV_LOG_TRACE, "File '%s' crc calculated.", t->p_fn_local);
        break;
    default: NV_LOG__COND_FALSE(p_cfg->log_ctx, cond valid); return NVR_ERROR;
    }
    if (rc != NVR_OK) {
        nv_log(p_cfg->log_ctx, NV_LOG_ERROR, "File '%s'. Open for %s failed. Nvr: %s.", t->p_fn_local,
               nv_ftp__file_open__name(cond), nvr__name(rc));
        return rc;
    }
    t->is_file_open = 1;
    return NVR_OK;
}

nvr nv_ftp__file__close(nv_ftp__cfg_t* p_cfg)
{
    NV_CHECK(NULL, p_cfg != NULL && p_cfg->p_task != NULL, NVR_ERROR);
    if (!p_cfg->p_task->is_file_open)
        return NVR_OK;
    /* Cleared before the platform call, so a second close returns NVR_OK without reaching the
       platform, even if the first one failed. */
    p_cfg->p_task->is_file_open = 0;
    return nv_ftp__platform__file__close(p_cfg);
}

nvr nv_ftp__file__flush(nv_ftp__cfg_t* p_cfg)
{
    NV_CHECK(NULL, p_cfg != NULL, NVR_ERROR);
    nv_log(p_cfg->log_ctx, NV_LOG_DEBUG, "nv_ftp__file__flush. File flush. Try.");
    nvr rc = nv_ftp__platform__file__flush(p_cfg);
    nv_log(p_cfg->log_ctx, NV_LOG_DEBUG, "nv_ftp__file__flush. File flush. Done.");
    return rc;
}

nvr nv_ftp__file__read(nv_ftp__cfg_t* p_cfg, uint32_t file_position, uint8_t* p_dst, uint32_t sz, uint32_t* p_sz_read)
{
    NV_CHECK(NULL, p_cfg != NULL, NVR_ERROR);
    uint32_t tm_start = nv_ftp__tick(p_cfg);
    nvr rc = nv_ftp__platform__file__read(p_cfg, file_position, p_dst, sz, p_sz_read);
    /* Failed reads are timed too. The unsigned difference stays right when the tick counter wraps
       once during the call. */
    nv_stat__add(&p_cfg->stat[NV_FTP__STAT__FILE_RD], nv_ftp__tick(p_cfg) - tm_start);
    if (rc != NVR_OK)
        nv_log(p_cfg->log_ctx, NV_LOG_ERROR,
               "nv_ftp__file__read. Call nv_ftp__platform__file__read failed. File_position: %u. Sz_data: %u.",
               file_position, sz);
    return rc;
}

nvr nv_ftp__file__write(nv_ftp__cfg_t* p_cfg, uint32_t file_position, const uint8_t* p_src, uint32_t sz)
{
    NV_CHECK(NULL, p_cfg != NULL, NVR_ERROR);
    uint32_t tm_start = nv_ftp__tick(p_cfg);
    nvr rc = nv_ftp__platform__file__write(p_cfg, file_position, p_src, sz);
    nv_stat__add(&p_cfg->stat[NV_FTP__STAT__FILE_WR], nv_ftp__tick(p_cfg) - tm_start);
    if (rc != NVR_OK)
        nv_log(p_cfg->log_ctx, NV_LOG_ERROR,
               "nv_ftp__file__write. Call nv_ftp__platform__file__write failed. File_position: %u. Sz_data: %u.",
               file_position, sz);
    return rc;
}

nvr nv_ftp__file__crc_check(nv_ftp__cfg_t* p_cfg)
{
    NV_CHECK(NULL, p_cfg != NULL && p_cfg->p_task != NULL, NVR_ERROR);
    const char* p_fn = p_cfg->p_task->p_fn_local;
    nv_log(p_cfg->log_ctx, NV_LOG_DEBUG, "File '%s'. Crc check. Try. Flush.", p_fn);
    /* Flushing first lets the CRC cover data that was still buffered. Its result is not used; the
       comparison below decides. */
    nv_ftp__file__flush(p_cfg);
    nv_log(p_cfg->log_ctx, NV_LOG_DEBUG, "File '%s'. Crc check. Try. Flushed.", p_fn);
    uint32_t crc = 0;
    /* The result goes to a local, because file_crc holds the expected value and must survive for
       the comparison and the log. */
    nvr rc = nv_ftp__platform__file__crc(p_cfg, &crc);
    if (rc != NVR_OK)
        return rc;
    if (crc != p_cfg->p_task->file_crc) {
        nv_log(p_cfg->log_ctx, NV_LOG_ERROR, "File '%s'. Crc check. Mismatch. Need/calc: 0x%x/0x%x.", p_fn,
               p_cfg->p_task->file_crc, crc);
        return NVR_BAD_CRC;
    }
    nv_log(p_cfg->log_ctx, NV_LOG_DEBUG, "File '%s'. Crc check. Correct.", p_fn);
    return NVR_OK;
}
