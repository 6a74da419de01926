// Context, entry and bands of the colour converter.
#include "convert/ColourConverter.h"

#include <emmintrin.h>

#include <new>

#include "ConvertPlan.h"
#include "ConverterContext.h"
#include "host/TspOs.h"

namespace {

ColourConverter* createContext(int32_t workerCount) {
  void* memory = colconv_aligned_alloc(sizeof(ColourConverter), 16);
  if (!memory) return nullptr;
  auto* context = new (memory) ColourConverter{};
  context->cpuFeatures = colconv_detect_cpu();
  const auto requested = static_cast<uint32_t>(workerCount);  // negative counts read as large
  context->workerCount =
      requested >= kColconvMaxWorkers ? kColconvMaxWorkers : static_cast<int32_t>(requested);
  context->kernels = colconv_kernel_table.data();
  for (ConvertWorkerSlot& slot : context->slots) slot.completion = kTspNoHandle;
  return context;
}

void releaseBlock(uint8_t** block, uint32_t* size) {
  if (*block) colconv_aligned_free(*block);
  *block = nullptr;
  *size = 0;
}

// Makes the block hold at least `needed` bytes, replacing it when it is smaller. On failure
// the owner is left without a block.
bool ensureScratch(uint8_t** block, uint32_t* size, uint64_t needed) {
  if (*block && *size >= needed) return true;
  releaseBlock(block, size);
  if (needed > UINT32_MAX) return false;
  void* fresh = colconv_aligned_alloc(static_cast<uint32_t>(needed), 16);
  if (!fresh) return false;
  *block = static_cast<uint8_t*>(fresh);
  *size = static_cast<uint32_t>(needed);
  return true;
}

void layoutScratch(ConvertJob* job, uint8_t* block, uint64_t span, int tempRows) {
  for (int k = 0; k < 3; ++k) job->mixRow[k] = block + k * span;
  for (int i = 0; i < tempRows; ++i) job->tempRow[i] = block + 3 * span + i * 4 * span;
}

// Non-temporal stores of the SIMD rows are ordered before anyone else reads the picture.
void fenceStores() { _mm_sfence(); }

template <class T>
T* advanceRows(T* plane, int32_t rows, int32_t stride) {
  return plane + static_cast<std::ptrdiff_t>(rows) * stride;
}

void advanceBand(ConvertJob* job, int32_t rows, int32_t srcClass) {
  const int32_t chromaRows = srcClass == 0 ? rows / 2 : rows;
  job->srcPlane[0] = advanceRows(job->srcPlane[0], rows, job->srcStride[0]);
  job->srcPlane[1] = advanceRows(job->srcPlane[1], chromaRows, job->srcStride[1]);
  job->srcPlane[2] = advanceRows(job->srcPlane[2], chromaRows, job->srcStride[2]);
  // Banded destinations have a single plane.
  job->dstPlane[0] = advanceRows(job->dstPlane[0], rows, job->dstStride[0]);
}

int runBand(void* slot) { return colconv_run_job(static_cast<ConvertWorkerSlot*>(slot)); }

void finishBands(ColourConverter* context, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    ConvertWorkerSlot& slot = context->slots[i];
    TspOs::waitInfinite(slot.completion);
    TspOs::closeHandle(slot.completion);
    slot.completion = kTspNoHandle;
  }
}

int32_t runBands(ColourConverter* context, const ConvertPlan& plan, ConvertKernel kernel,
                 uint64_t span) {
  const ColconvBandLayout layout = colconv_band_layout(context->workerCount, plan.job.height);
  ConvertJob running = plan.job;
  running.height = layout.bandHeight;
  for (int32_t i = 0; i < layout.count; ++i) {
    ConvertWorkerSlot& slot = context->slots[i];
    slot.level = plan.level;
    slot.srcClass = plan.srcClass;
    slot.dstIndex = plan.dstIndex;
    slot.mode = plan.mode;
    slot.kernel = kernel;
    slot.job = running;
    if (!ensureScratch(&slot.scratch, &slot.scratchSize, kBandScratchRows * span)) {
      finishBands(context, i);
      return 0;
    }
    // tempRow[12] keeps the whole picture's row in the shared block.
    layoutScratch(&slot.job, slot.scratch, span, 12);
    advanceBand(&running, layout.bandHeight, plan.srcClass);
    // The host runs a band it cannot queue at once on this thread. When it could not even make
    // the completion handle (the slot then stays idle) nothing ran the band: run it here.
    if (TspOs::startJob(runBand, &slot, &slot.completion) != 0) colconv_run_job(&slot);
  }
  if (layout.remainder != 0) {
    running.height = layout.remainder;
    kernel(&running);
    fenceStores();
  }
  finishBands(context, layout.count);
  return 1;
}

}  // namespace

ColourConverter* colconv_create(int32_t workerCount) { return createContext(workerCount); }

ColourConverter* colconv_create_alt(int32_t workerCount) { return createContext(workerCount); }

void colconv_destroy(ColourConverter* context) {
  for (ConvertWorkerSlot& slot : context->slots) releaseBlock(&slot.scratch, &slot.scratchSize);
  releaseBlock(&context->scratch, &context->scratchSize);
  context->~ColourConverter();
  colconv_aligned_free(context);
}

int32_t colconv_convert(ColourConverter* context, const VideoPictureDesc* destination,
                        const VideoPictureDesc* source, uint32_t flags) {
  ConvertPlan plan;
  if (!colconv_plan_conversion(*destination, *source, flags, context->cpuFeatures,
                               context->workerCount, &plan))
    return 0;
  const ConvertKernel kernel =
      context->kernels[colconv_kernel_index(plan.level, plan.srcClass, plan.dstIndex, plan.mode)];
  if (!kernel) return 0;
  const uint64_t span = colconv_stride_span(source->stride[0]);
  if (!ensureScratch(&context->scratch, &context->scratchSize, kSharedScratchRows * span)) return 0;
  layoutScratch(&plan.job, context->scratch, span, 13);
  if (plan.banded) return runBands(context, plan, kernel, span);
  kernel(&plan.job);
  fenceStores();
  return 1;
}

int32_t colconv_run_job(ConvertWorkerSlot* slot) {
  slot->kernel(&slot->job);
  fenceStores();
  return 0;
}
