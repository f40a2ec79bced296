// Code page 437, the PC character set every text of the door is written in,
// and its glyphs in Unicode: the control bytes 1 to 31 and 127 have pictures
// of their own, byte 0 shows as a blank.
#pragma once

#include <cstdint>
#include <string>

namespace twk {

// The Unicode code point of the glyph byte `b` shows.
char32_t Cp437ToUnicode(uint8_t b);
// Every byte as the UTF-8 form of its glyph.
std::string Cp437ToUtf8(const std::string& bytes);
// Appends the UTF-8 form of one byte's glyph.
void AppendCp437AsUtf8(std::string& out, uint8_t b);
// The code page 437 byte showing `u`, or -1 when the code page has no such
// glyph. Printable ASCII maps to itself; control glyphs are not searched.
int UnicodeToCp437(char32_t u);

}  // namespace twk
