// Which loops the scans of the node list run: the AVX2 ones where the
// processor has AVX2, else the ones that take 16 bytes at a time (every
// x86-64 processor, and plain loops on others). Both give the same results;
// the narrow ones can be chosen on any processor, so that they are tested
// on machines that would never run them otherwise.
#pragma once

namespace twk {

namespace wide_loops {
extern bool inUse;  // read at every scan step: kept inline
}

// True when the scans use their AVX2 loops.
inline bool WideLoops() { return wide_loops::inUse; }
// on: the AVX2 loops where the processor has them (the default); off: the
// narrow loops everywhere. Set it before a scan starts, never during one.
void UseWideLoops(bool on);

}  // namespace twk
