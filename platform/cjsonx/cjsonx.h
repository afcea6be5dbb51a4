// Two accessors that the platform keeps next to cJSON, for reading small configuration
// files: an integer member with a default, and a text member copied into a bounded buffer.
#ifndef QX_CJSONX_H
#define QX_CJSONX_H

#include <cjson/cJSON.h>

#define CJSONX_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// The integer value of member `key` of `object`; `def` when the object or the member is
// missing or the member is not a number. Numbers outside the int range are clamped.
CJSONX_API int cJSON_GetObjectInt(const cJSON *object, const char *key, int def);

// Copies the text of member `key` into `dest`: at most size - 1 characters and a
// terminating NUL. When the member is missing (or is not a text) `dest` is left as it
// was; callers zero it first. `def` is accepted for the callers' form and not copied.
// Returns 0 when the text was copied, -1 otherwise (also for size < 1 or a null dest).
CJSONX_API int cJSON_GetObjectStringEx(const cJSON *object, char *dest, const char *key, const char *def, int size);

#ifdef __cplusplus
}
#endif

#endif
