// Throughput of the local renderer against libvterm on the same bytes.
//
// The stream (4 MiB) is built deterministically: screens of ANSI colour art
// in code page 437 blocks, cursor-positioned text, and plain scrolling text
// with line ends. Both sides get the whole stream each iteration, in writes
// of the benchmark's argument in bytes; the figure is bytes per second.
//
// libvterm runs 80 x 25 with its screen layer, in 8-bit mode (the stream is
// code page 437, not UTF-8; its block bytes 0xB0 to 0xDF are ordinary
// graphic characters there). The kit renders into its 80 x 25 buffer with the
// door's 23-row text window.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <vterm.h>
}

#include "doorkit/kit_internal.h"

namespace {

// A small linear congruential generator so the stream is the same on every
// machine and every run.
struct Lcg {
  uint32_t state;
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }
};

void AppendColourArt(std::string& out, Lcg& rng) {
  static const char kBlocks[] = "\xdb\xb2\xb1\xb0\xdc\xdf\xdd\xde";
  out += "\x1b[2J\x1b[H";
  for (int row = 0; row < 22; ++row) {
    int col = 0;
    while (col < 80) {
      const int run = 1 + rng.Below(12);
      out += "\x1b[";
      if (rng.Below(3) == 0) out += "1;";
      out += std::to_string(30 + rng.Below(8));
      out += ';';
      out += std::to_string(40 + rng.Below(8));
      out += 'm';
      const char block = kBlocks[rng.Below(8)];
      for (int i = 0; i < run && col < 80; ++i, ++col) out += block;
    }
    out += "\x1b[0m\r\n";
  }
}

void AppendPositionedText(std::string& out, Lcg& rng) {
  static const char* const kWords[] = {"Zone", "Net", "Node", "Hub", "Host", "Region", "Point", "Baud", "Sysop"};
  for (int i = 0; i < 60; ++i) {
    out += "\x1b[" + std::to_string(1 + rng.Below(23)) + ";" + std::to_string(1 + rng.Below(60)) + "H";
    if (rng.Below(2) == 0) out += "\x1b[1;3" + std::to_string(rng.Below(8)) + "m";
    for (int w = 0; w < 3; ++w) {
      out += kWords[rng.Below(9)];
      out += ' ';
    }
    out += "\x1b[" + std::to_string(1 + rng.Below(5)) + (rng.Below(2) == 0 ? "C" : "D");
    out += "\x1b[K";
  }
  out += "\x1b[0m";
}

void AppendScrollingText(std::string& out, Lcg& rng) {
  out += "\x1b[23;1H";
  for (int line = 0; line < 60; ++line) {
    out += std::to_string(1 + rng.Below(4)) + ":" + std::to_string(100 + rng.Below(900)) + "/" +
           std::to_string(rng.Below(9999)) + ",";
    const int len = 20 + rng.Below(55);
    for (int i = 0; i < len; ++i) out += static_cast<char>(rng.Below(6) == 0 ? ' ' : 'a' + rng.Below(26));
    out += "\r\n";
  }
}

const std::string& Stream() {
  static const std::string stream = [] {
    std::string s;
    Lcg rng{20240601u};
    while (s.size() < (4u << 20)) {
      AppendColourArt(s, rng);
      AppendPositionedText(s, rng);
      AppendScrollingText(s, rng);
    }
    return s;
  }();
  return stream;
}

// The stream cut into writes of state.range(0) bytes, as a door writes it
// in pieces; sequences may be split between pieces on both sides. (One
// write of the whole stream would also overflow libvterm's stack: it keeps
// a buffer as large as the write there.)
std::vector<std::string> Pieces(std::size_t size) {
  const std::string& stream = Stream();
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < stream.size(); at += size) pieces.push_back(stream.substr(at, size));
  return pieces;
}

void BM_KitRenderText(benchmark::State& state) {
  const std::vector<std::string> pieces = Pieces(static_cast<std::size_t>(state.range(0)));
  twk::kit.textRows = 23;
  twk::kit.monochrome = 0;
  twk::kit.avatarOnLocal = 1;
  twk::RendererReset();
  for (auto _ : state) {
    for (const std::string& piece : pieces) twk::RenderText(piece);
    benchmark::DoNotOptimize(twk::kit.screen.cells.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Stream().size()));
}
BENCHMARK(BM_KitRenderText)->Arg(256)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_LibvtermInputWrite(benchmark::State& state) {
  const std::vector<std::string> pieces = Pieces(static_cast<std::size_t>(state.range(0)));
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 0);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  for (auto _ : state) {
    for (const std::string& piece : pieces) vterm_input_write(vt, piece.data(), piece.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Stream().size()));
  vterm_free(vt);
}
BENCHMARK(BM_LibvtermInputWrite)->Arg(256)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

// Plain printable text only: the renderer's hot path.
void BM_KitRenderPlainText(benchmark::State& state) {
  std::string text;
  Lcg rng{7u};
  while (text.size() < (1u << 20)) text += static_cast<char>(' ' + rng.Below(95));
  twk::kit.textRows = 23;
  twk::RendererReset();
  for (auto _ : state) {
    twk::RenderText(text);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_KitRenderPlainText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
