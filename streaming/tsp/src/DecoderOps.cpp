#include "tsp/DecoderOps.h"

namespace orbel::tsp {

namespace {

int32_t answerZero(DecoderInstance) { return 0; }
int32_t acceptEvent(DecoderInstance, ProgramEvent*) { return 0; }

// Slots left null are the wrappers' (create, destroy, read, reset, decode, and the control
// entries of H.264, AAC and MPEG video).
constexpr DecoderOps kAc3Ops = {nullptr,    nullptr, nullptr,     nullptr, nullptr,
                                answerZero, nullptr, acceptEvent, nullptr};
constexpr DecoderOps kH264Ops = {nullptr,    nullptr, nullptr, nullptr, nullptr,
                                 answerZero, nullptr, nullptr, nullptr};
constexpr DecoderOps kAacOps = {nullptr,    nullptr, nullptr, nullptr, nullptr,
                                answerZero, nullptr, nullptr, nullptr};
constexpr DecoderOps kMpegVideoOps = {nullptr,    nullptr, nullptr, nullptr, nullptr,
                                      answerZero, nullptr, nullptr, nullptr};
constexpr DecoderOps kMpegAudioOps = {nullptr,    nullptr, nullptr,     nullptr, nullptr,
                                      answerZero, nullptr, acceptEvent, nullptr};

constexpr DecoderTables kTables = {&kAc3Ops, &kH264Ops, &kAacOps, &kMpegVideoOps, &kMpegAudioOps};

}  // namespace

const DecoderTables& builtInDecoderTables() { return kTables; }

}  // namespace orbel::tsp
