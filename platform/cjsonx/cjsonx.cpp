/*
 * Reads one integer or text member of a cJSON object, matching the key with its exact case.
 */
#include "cjsonx.h"

#include <limits.h>
#include <math.h>
#include <string.h>

extern "C" {

int cJSON_GetObjectInt(const cJSON *object, const char *key, int def) {
    if (!object || !key) return def;
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!cJSON_IsNumber(item)) return def;
    double v = item->valuedouble;
    if (isnan(v)) return def;
    // Clamping comes before the cast, because converting a double outside the int range is
    // undefined; 1e12 gives INT_MAX.
    if (v >= (double)INT_MAX) return INT_MAX;
    if (v <= (double)INT_MIN) return INT_MIN;
    return (int)v;
}

int cJSON_GetObjectStringEx(const cJSON *object, char *dest, const char *key, const char *def, int size) {
    (void)def;
    if (!object || !dest || !key || size < 1) return -1;
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!cJSON_IsString(item) || !item->valuestring) return -1;
    size_t len = strlen(item->valuestring);
    // Leaves one byte for the NUL: size 8 keeps 7 characters.
    if (len > (size_t)size - 1) len = (size_t)size - 1;
    memcpy(dest, item->valuestring, len);
    dest[len] = '\0';
    return 0;
}

}  // extern "C"
