// Export and layout-check macros shared by the headers of libdevtables.
#ifndef QX_DEVTABLES_API_H
#define QX_DEVTABLES_API_H

#ifdef __cplusplus
#define DT_API extern "C" __attribute__((visibility("default")))
#define DT_ASSERT static_assert
#else
#define DT_API __attribute__((visibility("default")))
#define DT_ASSERT _Static_assert
#endif

#endif
