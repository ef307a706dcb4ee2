#include "support/spu_units.h"

#include <algorithm>
#include <cstddef>

namespace sylvo_test {

void NibbleWriter::Nibble(int v) {
  if (!half) bytes.push_back(static_cast<uint8_t>(v << 4));
  else bytes.back() |= static_cast<uint8_t>(v & 15);
  half = !half;
}

void NibbleWriter::Run(int n, int v) {
  if (n == 0) {
    EndOfLine(v);
    return;
  }
  int code = n << 2 | v;
  if (n < 4) Nibble(code);
  else if (n < 16) {
    Nibble(code >> 4);
    Nibble(code);
  } else if (n < 64) {
    Nibble(0);
    Nibble(code >> 4);
    Nibble(code);
  } else {
    Nibble(0);
    Nibble(code >> 8);
    Nibble(code >> 4);
    Nibble(code);
  }
}

void NibbleWriter::EndOfLine(int v) {
  for (int i = 0; i < 3; ++i) Nibble(0);
  Nibble(v & 3);
  Align();
}

std::vector<uint8_t> BuildUnit(const UnitSpec& s) {
  NibbleWriter top, bottom;
  for (size_t i = 0; i < s.lines.size(); ++i) {
    NibbleWriter& w = i % 2 == 0 ? top : bottom;
    for (auto [n, v] : s.lines[i]) w.Run(n, v);
    if (s.explicit_eol || s.lines[i].empty()) w.EndOfLine();
    w.Align();
  }
  std::vector<uint8_t> unit(4, 0);
  const size_t top_offset = unit.size();
  // resize and copy rather than insert: GCC 12 at -O2 reports a false
  // out-of-bounds move in vector's range insert here.
  const auto append = [&unit](const std::vector<uint8_t>& more) {
    const size_t at = unit.size();
    unit.resize(at + more.size());
    std::copy(more.begin(), more.end(), unit.begin() + static_cast<std::ptrdiff_t>(at));
  };
  append(top.bytes);
  const size_t bottom_offset = unit.size();
  append(bottom.bytes);
  while (unit.size() % 2) unit.push_back(0);
  const size_t ctrl = unit.size();
  auto w16 = [&](size_t v) {
    unit.push_back(static_cast<uint8_t>(v >> 8));
    unit.push_back(static_cast<uint8_t>(v));
  };
  // First sequence: start, colours, contrast, area, field offsets.
  w16(s.start_delay);
  const size_t next_slot = unit.size();
  w16(0);
  unit.push_back(0x01);
  unit.push_back(0x03);
  w16(s.color);
  unit.push_back(0x04);
  w16(s.contrast);
  unit.push_back(0x05);
  unit.push_back(static_cast<uint8_t>(s.x1 >> 4));
  unit.push_back(static_cast<uint8_t>((s.x1 & 15) << 4 | s.x2 >> 8));
  unit.push_back(static_cast<uint8_t>(s.x2));
  unit.push_back(static_cast<uint8_t>(s.y1 >> 4));
  unit.push_back(static_cast<uint8_t>((s.y1 & 15) << 4 | s.y2 >> 8));
  unit.push_back(static_cast<uint8_t>(s.y2));
  unit.push_back(0x06);
  w16(top_offset);
  w16(bottom_offset);
  unit.push_back(0xFF);
  // Second sequence: stop, linking to itself.
  const size_t second = unit.size();
  unit[next_slot] = static_cast<uint8_t>(second >> 8);
  unit[next_slot + 1] = static_cast<uint8_t>(second);
  w16(s.stop_delay);
  w16(second);
  unit.push_back(0x02);
  unit.push_back(0xFF);
  unit[0] = static_cast<uint8_t>(unit.size() >> 8);
  unit[1] = static_cast<uint8_t>(unit.size());
  unit[2] = static_cast<uint8_t>(ctrl >> 8);
  unit[3] = static_cast<uint8_t>(ctrl);
  return unit;
}

}  // namespace sylvo_test
