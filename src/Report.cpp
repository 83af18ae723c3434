#include "Report.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// What c is written as, in room, when it is not written as it is; else
// empty.
std::string_view entityOf(char c, char (&room)[8]) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    default: {
      const auto byte = static_cast<unsigned char>(c);
      // Raw control bytes are no HTML text, and on a terminal they could
      // repaint the screen or hide what was written before them.
      if ((byte >= 1 && byte < 0x20 && c != '\t' && c != '\n') ||
          byte == 0x7F) {
        const int n = std::snprintf(room, sizeof room, "&#%u;", byte);
        return std::string_view(room, static_cast<std::size_t>(n));
      }
      return {};
    }
  }
}

// Calls put with the pieces of text escaped, in order: runs of bytes as
// they are and entities.
template <class Put>
void escapeInPieces(std::string_view text, Put&& put) {
  char room[8];
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view entity = entityOf(text[i], room);
    if (entity.empty()) continue;
    if (i > from) put(text.substr(from, i - from));
    put(entity);
    from = i + 1;
  }
  if (from < text.size()) put(text.substr(from));
}

}  // namespace

std::string htmlEscape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  escapeInPieces(text,
                 [&escaped](std::string_view piece) { escaped.append(piece); });
  return escaped;
}

void writeEscaped(std::ostream& out, std::string_view text) {
  escapeInPieces(text, [&out](std::string_view piece) {
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  });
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

std::string_view linkPath(std::string_view linkPrefix, std::string_view uri) {
  const std::size_t slashes = uri.find_first_not_of('/');
  const std::size_t leading =
      slashes == std::string_view::npos ? uri.size() : slashes;
  if (leading == 0) return uri;
  // "//host/x" is read by a browser as another host's x: one slash keeps the
  // link on this site, and none after a prefix that ends in one.
  const bool prefixEndsInSlash =
      !linkPrefix.empty() && linkPrefix.back() == '/';
  return uri.substr(prefixEndsInSlash ? leading : leading - 1);
}

void printTermList(std::ostream& out, const tTermList& terms) {
  out << "[ ";
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) out << " , ";
    out << terms[i];
  }
  out << "]";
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
        << "</td><td><a href=\"" << prefix
        << percentEncode(linkPath(linkPrefix, uri)) << "\">" << htmlEscape(uri)
        << "</a></td><td>" << score << "</td></tr>\n"
        << std::flush;
  }
  out << "</table>\n";
}
