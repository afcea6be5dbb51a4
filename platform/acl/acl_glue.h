// Stand-in for the platform's acl library, C part: library start-up, the message log
// and the allocator that records the caller's source name and line.
#ifndef QX_ACL_GLUE_H
#define QX_ACL_GLUE_H

#include <stddef.h>

#define ACL_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

ACL_EXPORT void acl_lib_init(void);
// Opens the message log `log_file`. A relative path counts from the unit's program
// directory ("/home/root/bin"), where the unit starts its programs, whatever the working
// directory: "../log/acl.log" is the unit's log/acl.log. The file must lie inside the
// unit's log directory ("/home/root/log") and be no link; anything else is refused with -1
// and nothing is written. 0 = open.
ACL_EXPORT int acl_msg_open(const char *log_file, const char *info_pre);
ACL_EXPORT void acl_msg_close(void);
// Appends one line to the open message log; nothing when none is open.
ACL_EXPORT void acl_msg_info(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

ACL_EXPORT void *acl_calloc_glue(const char *fname, int line, size_t nmemb, size_t size);
ACL_EXPORT void *acl_malloc_glue(const char *fname, int line, size_t size);
// A null pointer is ignored.
ACL_EXPORT void acl_free_glue(const char *fname, int line, void *ptr);
// Blocks handed out and not yet freed, for leak checks in tests.
ACL_EXPORT long acl_glue_live_blocks(void);

#ifdef __cplusplus
}
#endif

#endif
