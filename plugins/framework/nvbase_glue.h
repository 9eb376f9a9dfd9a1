#pragma once
// The framework's uses of the nv base library in one place.
#include <cstddef>
#include <cstdint>

// Whether `text` occurs in the file; false (logged as a warning) when the
// file cannot be opened.
bool fw_file_text_find(const char* path, const char* text, bool* found);

// Standard reflected CRC-32 over data then name, by the table CRC engine.
bool fw_crc32__data_and_name(const char* data, size_t len, const char* name, uint32_t* out);

// Binds the nv logger and allocator to the host (and releases them).
void fw_nv_base__bind(void);
void fw_nv_base__unbind(void);

// Hands the bound host tables to the NV_FTP layer; false when it refuses.
bool fw_nv_ftp__host_bind(void);
void fw_nv_ftp__host_unbind(void);
