// DVD subpicture units built by hand for the tests: run-length coded lines
// in two fields and a control area of two sequences (start and stop).
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

namespace sylvo_test {

// Writes run-length codes nibble by nibble, as a DVD subpicture encoder does.
struct NibbleWriter {
  std::vector<uint8_t> bytes;
  bool half = false;
  void Nibble(int v);
  void Align() { half = false; }
  // One run of length n (1..255) of pixel value v in the shortest code; a
  // length of 0 writes the end-of-line code of value v.
  void Run(int n, int v);
  // The code that fills the rest of the line with value v.
  void EndOfLine(int v = 0);
};

struct UnitSpec {
  int x1 = 10, x2 = 29, y1 = 20, y2 = 25;
  uint16_t color = 0x3210, contrast = 0xFFF0;
  int start_delay = 0, stop_delay = 440;
  // Lines of the area, each a list of (length, value) runs (length 0: an
  // end-of-line code of that value); an empty line list means an
  // end-of-line code of value 0.
  std::vector<std::vector<std::pair<int, int>>> lines;
  bool explicit_eol = false;  // end each line with an end-of-line code
};

// The unit's bytes: header, top field, bottom field, control sequences.
std::vector<uint8_t> BuildUnit(const UnitSpec& s);

}  // namespace sylvo_test
