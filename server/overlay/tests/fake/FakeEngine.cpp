// A stand-in for the HTML engine program in the link's tests: writes its arguments and the
// parent id it was given to the file named by FAKE_ENGINE_RECORD (one per line), then waits
// until it is ended. The test plays the engine's channels itself.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* record = std::getenv("FAKE_ENGINE_RECORD");
  if (record) {
    FILE* out = std::fopen(record, "a");
    if (!out) return 3;
    for (int i = 0; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
    const char* parent = std::getenv("SENTRAVA_PARENT_PID");
    std::fprintf(out, "parent=%s\n", parent ? parent : "");
    std::fclose(out);
  }
  for (;;) pause();
}
