// Preloaded into a program under test in place of the platform allocator's glue: the
// allocation numbered $QX_ACL_FAIL_CALL (from 1) fails, every other one is calloc's.
#include <stdlib.h>

extern "C" {

__attribute__((visibility("default"))) void *acl_calloc_glue(const char *, int, size_t nmemb, size_t size) {
    static int s_iCalls = 0;
    const char *failAt = getenv("QX_ACL_FAIL_CALL");
    if (failAt && ++s_iCalls == atoi(failAt)) return nullptr;
    return calloc(nmemb, size);
}

__attribute__((visibility("default"))) void *acl_malloc_glue(const char *, int, size_t size) { return malloc(size); }

__attribute__((visibility("default"))) void acl_free_glue(const char *, int, void *ptr) { free(ptr); }
}
