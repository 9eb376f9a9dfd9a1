#ifndef ZANTOR_RUNTIME_PARAM_FILE_H
#define ZANTOR_RUNTIME_PARAM_FILE_H
/*
 * A file held in memory, as plug-ins hand lists of parameter files around:
 * a node of a doubly linked list, built by the plug-ins with the standard
 * heap allocator. Plain C; crosses the plug-in boundary, so its layout is
 * fixed by field order and checked below through the pointer width.
 */
#include <stddef.h>

typedef struct param_file_t {
    char* name;                 /* NUL-terminated text; may be null */
    char* data;                 /* the file's bytes */
    int data_len;               /* length of data in bytes */
    struct param_file_t* prev;  /* previous node, null at the head */
    struct param_file_t* next;  /* next node, null at the end */
} param_file_t;

#ifdef __cplusplus
#define PARAM_FILE_STATIC_ASSERT static_assert
#else
#define PARAM_FILE_STATIC_ASSERT _Static_assert
#endif

/* The int sits between two pointers, so it is padded to pointer width. */
PARAM_FILE_STATIC_ASSERT(offsetof(param_file_t, name) == 0, "param_file_t.name");
PARAM_FILE_STATIC_ASSERT(offsetof(param_file_t, data) == sizeof(void*), "param_file_t.data");
PARAM_FILE_STATIC_ASSERT(offsetof(param_file_t, data_len) == 2 * sizeof(void*), "param_file_t.data_len");
PARAM_FILE_STATIC_ASSERT(offsetof(param_file_t, prev) == 3 * sizeof(void*), "param_file_t.prev");
PARAM_FILE_STATIC_ASSERT(offsetof(param_file_t, next) == 4 * sizeof(void*), "param_file_t.next");
PARAM_FILE_STATIC_ASSERT(sizeof(param_file_t) == 5 * sizeof(void*), "param_file_t size");

#undef PARAM_FILE_STATIC_ASSERT

#endif /* ZANTOR_RUNTIME_PARAM_FILE_H */
