#pragma once
// The plain types that cross between a Pepper host and a plug-in module: handles, variables,
// geometry, completion callbacks and result codes. Host and plug-in are both ours; these
// declarations are shaped as the two sides use them.

#include <cstdint>

extern "C" {

using PP_Module = int32_t;
using PP_Instance = int32_t;
using PP_Resource = int32_t;  // 0: none
using PP_Time = double;       // seconds of wall time
using PP_TimeTicks = double;  // seconds of a monotonic clock

enum PP_Bool : int32_t { PP_FALSE = 0, PP_TRUE = 1 };

inline PP_Bool PP_FromBool(bool value) { return value ? PP_TRUE : PP_FALSE; }
inline bool PP_ToBool(PP_Bool value) { return value != PP_FALSE; }

struct PP_Point {
  int32_t x;
  int32_t y;
};

struct PP_Size {
  int32_t width;
  int32_t height;
};

struct PP_Rect {
  PP_Point point;
  PP_Size size;
};

enum PP_VarType : int32_t {
  PP_VARTYPE_UNDEFINED = 0,
  PP_VARTYPE_NULL = 1,
  PP_VARTYPE_BOOL = 2,
  PP_VARTYPE_INT32 = 3,
  PP_VARTYPE_DOUBLE = 4,
  PP_VARTYPE_STRING = 5,  // value.as_id names the host's string
};

// A value passed by the host's reference count: strings live in the host and are named by
// an id; the other kinds are held in place.
struct PP_Var {
  PP_VarType type;
  int32_t padding;
  union {
    PP_Bool as_bool;
    int32_t as_int;
    double as_double;
    int64_t as_id;
  } value;
};

inline PP_Var PP_MakeUndefined() {
  PP_Var var{};
  var.type = PP_VARTYPE_UNDEFINED;
  return var;
}
inline PP_Var PP_MakeInt32(int32_t value) {
  PP_Var var{};
  var.type = PP_VARTYPE_INT32;
  var.value.as_int = value;
  return var;
}

// The function of a completion callback, run on the module's main thread with the result of
// the operation (PP_OK or an error below).
typedef void (*PP_CompletionCallback_Func)(void* user_data, int32_t result);

struct PP_CompletionCallback {
  PP_CompletionCallback_Func func;
  void* user_data;
  int32_t flags;  // 0: the callback runs later, on the main thread
};

inline PP_CompletionCallback PP_MakeCompletionCallback(PP_CompletionCallback_Func func,
                                                       void* user_data) {
  return PP_CompletionCallback{func, user_data, 0};
}

// Results of host operations.
enum PP_Result : int32_t {
  PP_OK = 0,
  PP_OK_COMPLETIONPENDING = -1,  // the callback will run with the result
  PP_ERROR_FAILED = -2,
  PP_ERROR_ABORTED = -3,
  PP_ERROR_BADARGUMENT = -4,
  PP_ERROR_BADRESOURCE = -5,
  PP_ERROR_NOINTERFACE = -6,
  PP_ERROR_INPROGRESS = -11,  // the same operation is still running
  PP_ERROR_CONTEXT_LOST = -50,
};

// What a module asks its host for by name: the interface's record, or null.
typedef const void* (*PPB_GetInterface)(const char* interface_name);

// The three entry points a plug-in module exports.
typedef int32_t (*PP_InitializeModule_Func)(PP_Module module, PPB_GetInterface get_interface);
typedef const void* (*PP_GetInterface_Func)(const char* interface_name);
typedef void (*PP_ShutdownModule_Func)();

}  // extern "C"
