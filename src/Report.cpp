#include "Report.h"

#include <cstdint>
#include <cstdio>

std::string htmlEscape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (byte >= 'A' && byte <= 'Z') ||
                      (byte >= 'a' && byte <= 'z') ||
                      (byte >= '0' && byte <= '9') || byte == '-' ||
                      byte == '.' || byte == '_' || byte == '~' || byte == '/';
    if (kept) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    }
  }
  return encoded;
}

void printReport(std::ostream& out, const std::vector<tMatchedDoc>& results,
                 const std::vector<tDocURI>& uris,
                 const std::string& linkPrefix) {
  printReport(
      out, results,
      [&uris](UINT docID) { return std::string_view(uris[docID]); },
      linkPrefix);
}

void printReport(std::ostream& out, const std::vector<tMatchedDoc>& results,
                 const std::function<std::string_view(UINT)>& uriOf,
                 const std::string& linkPrefix) {
  out << "#terms<br>\n"
      << "<table><tr><u><td>matched</td><td>Matched document URI</td>"
         "<td>rerankScore</td></u></tr>\n"
      << std::flush;
  const std::string prefix = htmlEscape(linkPrefix);
  char score[32];
  for (const tMatchedDoc& result : results) {
    const std::string_view uri = uriOf(result.docID);
    std::snprintf(score, sizeof score, "%g", result.rerankScore);
    out << "<tr><td>" << static_cast<std::int32_t>(result.matchScore)
        << "</td><td><a href=\"" << prefix << percentEncode(uri) << "\">"
        << htmlEscape(uri) << "</a></td><td>" << score << "</td></tr>\n"
        << std::flush;
  }
  out << "</table>\n";
}
