// The choice of the scans' loops (wide_loops.h).
#include "app/nodelist/wide_loops.h"

namespace twk {

namespace {

bool ProcessorHasAvx2() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // Asked while the program's globals are set up: the processor's features
  // are read first, whatever the order of those set-ups.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace

namespace wide_loops {
bool inUse = ProcessorHasAvx2();
}

void UseWideLoops(bool on) { wide_loops::inUse = on && ProcessorHasAvx2(); }

}  // namespace twk
