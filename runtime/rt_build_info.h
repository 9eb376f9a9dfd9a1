#ifndef ZANTOR_RUNTIME_RT_BUILD_INFO_H
#define ZANTOR_RUNTIME_RT_BUILD_INFO_H
/*
 * The record in which a plug-in reports its build values to the host. A
 * fixed binary layout shared by host and plug-ins (plain C, no pointers):
 * six zero-terminated texts of at most 2047 bytes each; bytes after a
 * terminator are not read.
 */
#include <stddef.h>

#define RT_BUILD_INFO_FIELD_SIZE 2048

typedef struct rt_build_info_t {
    char branch[RT_BUILD_INFO_FIELD_SIZE];   /* source branch */
    char revision[RT_BUILD_INFO_FIELD_SIZE]; /* source revision */
    char kind[RT_BUILD_INFO_FIELD_SIZE];     /* build kind */
    char host[RT_BUILD_INFO_FIELD_SIZE];     /* build host */
    char date[RT_BUILD_INFO_FIELD_SIZE];     /* build date, dd.MM.yyyy */
    char time[RT_BUILD_INFO_FIELD_SIZE];     /* build time, hh:mm */
} rt_build_info_t;

#ifdef __cplusplus
#define RT_BUILD_INFO_STATIC_ASSERT static_assert
#else
#define RT_BUILD_INFO_STATIC_ASSERT _Static_assert
#endif

RT_BUILD_INFO_STATIC_ASSERT(offsetof(rt_build_info_t, branch) == 0, "rt_build_info_t.branch");
RT_BUILD_INFO_STATIC_ASSERT(offsetof(rt_build_info_t, revision) == 2048, "rt_build_info_t.revision");
RT_BUILD_INFO_STATIC_ASSERT(offsetof(rt_build_info_t, kind) == 4096, "rt_build_info_t.kind");
RT_BUILD_INFO_STATIC_ASSERT(offsetof(rt_build_info_t, host) == 6144, "rt_build_info_t.host");
RT_BUILD_INFO_STATIC_ASSERT(offsetof(rt_build_info_t, date) == 8192, "rt_build_info_t.date");
RT_BUILD_INFO_STATIC_ASSERT(offsetof(rt_build_info_t, time) == 10240, "rt_build_info_t.time");
RT_BUILD_INFO_STATIC_ASSERT(sizeof(rt_build_info_t) == 12288, "rt_build_info_t size");

#undef RT_BUILD_INFO_STATIC_ASSERT

#endif /* ZANTOR_RUNTIME_RT_BUILD_INFO_H */
