/*
 * Undoes URL escaping and finds form fields in the raw query, which is split at '&' and '=' before
 * anything is decoded, so that an encoded "%26" or "%3D" stays part of its name or value.
 */
#include "web/FormData.h"

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percentDecode(std::string_view encoded, bool plusIsBlank) {
  std::string decoded;
  decoded.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '+' && plusIsBlank) {
      decoded += ' ';
      continue;
    }
    // Both digits must lie inside encoded: in "%4", i + 2 equals the size, so the '%' is kept.
    if (c == '%' && i + 2 < encoded.size()) {
      const int high = hexDigit(encoded[i + 1]);
      const int low = hexDigit(encoded[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        // Skips the digits, so decoded bytes are never decoded again: "%2541" gives "%41".
        i += 2;
        continue;
      }
    }
    decoded += c;
  }
  return decoded;
}

std::string formDecode(std::string_view encoded) {
  return percentDecode(encoded, true);
}

std::optional<std::string> formValue(std::string_view query,
                                     std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view field = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view()
                                          : query.substr(amp + 1);
    if (field.empty()) continue;
    const std::size_t eq = field.find('=');
    // Without '=', eq is npos and the whole field is the name.
    if (formDecode(field.substr(0, eq)) != name) continue;
    return eq == std::string_view::npos ? std::string()
                                        : formDecode(field.substr(eq + 1));
  }
  return std::nullopt;
}
