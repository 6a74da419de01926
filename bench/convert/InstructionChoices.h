// The instruction choices of the pixel rows that do not change the bytes they write.
#pragma once

namespace convert_bench {

int runInstructionChoices(int rounds);

}  // namespace convert_bench
