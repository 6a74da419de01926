#pragma once
// Loop hints for clang, the compiler of the release and CI builds: a warm loop kept as one body
// (its copies would crowd the instruction cache) or a short one unrolled whole. Other compilers
// take the loops as written.

#if defined(__clang__)
#define H264_LOOP_ROLLED _Pragma("clang loop unroll(disable)")
#define H264_LOOP_UNROLLED _Pragma("clang loop unroll(full)")
#else
#define H264_LOOP_ROLLED
#define H264_LOOP_UNROLLED
#endif
