#pragma once
// The session interface: sessions of the local streaming server (or of the session
// manager), created, configured by numbered options, started, read for what they publish,
// controlled, reset and destroyed. Integer handles and results: 0 success, 1 failure, 2 bad
// handle, 3 memory exhausted or buffer too small, 8 already initialised, 11 bad kind, 13 not
// changeable now or not supported.

#include "csm/cmc.h"

#ifdef __cplusplus
extern "C" {
#endif

CMC_EXPORT int CSM_Init(void);
CMC_EXPORT int CSM_Destroy(void);
CMC_EXPORT int CSM_Get_Version(char* buffer, int* length);
CMC_EXPORT int CSM_Check_API_30(int version);
CMC_EXPORT int CSM_Create_Session(int* session, unsigned kind);
// The value's type follows the option: texts (9, 11, 14, 15, 17, 29) as const char*, 16 and
// 22 as 64-bit integers, 21 as a rendition list, 0x80000000 as a blob list, callbacks and
// user values (1-8, 25-28, 33, 35, 36) as pointers, every other option as an int.
CMC_EXPORT int CSM_Set_Option(int session, int option, ...);
// Writes the first published value with that id through the one out-pointer: ids 0 (const
// char**), 1 and 6 (int32_t*), 2 (int64_t*), 3 to 5 (a pointer to the list). An id with no
// entry leaves it untouched.
CMC_EXPORT int CSM_Get_Option(int session, int id, void* out);
CMC_EXPORT int CSM_Start(int session);
CMC_EXPORT int CSM_Suspend_Session(int session);
CMC_EXPORT int CSM_Resume_Session(int session);
CMC_EXPORT int CSM_Reset_Session(int session);
CMC_EXPORT int CSM_Destroy_Session(int session);
CMC_EXPORT int CSM_Set_Global_Option(unsigned option, ...);

#ifdef __cplusplus
}
#endif
