/*
 * Walks the text one UTF-8 sequence at a time: the lead byte fixes the length, the payload bits
 * are gathered into a code point, and its value is then checked.
 */
#include "web/ValidText.h"

bool isValidText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      if ((lead < 0x20 && lead != '\t') || lead == 0x7f) return false;
      ++i;
      continue;
    }
    std::size_t length;
    char32_t point;
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
      point = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      point = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      point = lead & 0x07;
    } else {
      return false;  // A continuation byte, or a lead of an overlong form.
    }
    // Must precede the loop, which would otherwise read past a sequence cut short.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      // Six bits a byte: 0xc3 0xa9 gives 3, then 0xe9.
      point = (point << 6) | (next & 0x3f);
    }
    const char32_t shortest = length == 2   ? 0x80
                              : length == 3 ? 0x800
                                            : 0x10000;
    // The lead alone does not settle this: 0xe0 0x80 0x80 gives 0, 0xf4 0x90 0x80 0x80 gives
    // 0x110000.
    if (point < shortest || point > 0x10ffff) return false;
    if (point >= 0xd800 && point <= 0xdfff) return false;
    // C1 controls would render invisibly or as boxes.
    if (point >= 0x80 && point <= 0x9f) return false;
    i += length;
  }
  return true;
}
