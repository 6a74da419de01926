#pragma once
// Expands the lines of ApiMethods.def into member declarations: the argument list and the
// forwarding call for each way a member is called.

#include "rpc/MethodBinding.h"
#include "api/ResultRecords.h"

namespace quorvinapi {
template <class Params>
using Args = FaldrinRPC::Arguments<Params>;
using FaldrinRPC::NoParams;
using OneWay = void;  // the result of a method that never answers
}  // namespace quorvinapi

#define SV_API_PARAMETERS_WITH_CONNECTION_AND_ARGS(Params) \
  int32_t connectionId, ::quorvinapi::Args<Params>&args
#define SV_API_PARAMETERS_WITH_CONNECTION(Params) int32_t connectionId
#define SV_API_PARAMETERS_WITH_ARGS(Params) ::quorvinapi::Args<Params>& args
#define SV_API_PARAMETERS_WITH_NOTHING(Params)
#define SV_API_PARAMETERS_ONE_WAY(Params) Params& params

#define SV_API_ARGUMENTS_WITH_CONNECTION_AND_ARGS connectionId, args
#define SV_API_ARGUMENTS_WITH_CONNECTION connectionId
#define SV_API_ARGUMENTS_WITH_ARGS args
#define SV_API_ARGUMENTS_WITH_NOTHING
#define SV_API_ARGUMENTS_ONE_WAY params
