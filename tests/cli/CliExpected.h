// The lines a run writes, as the end-to-end tests expect them.
#ifndef TESTS_CLI_CLIEXPECTED_H_
#define TESTS_CLI_CLIEXPECTED_H_

#include <cstdio>
#include <string>
#include <vector>

inline const std::string kStored = "Storing updated collection ... Done<br>\n";
inline const std::string kNotQuering =
    "Not quering (no query string supplied)<br>\n";

inline std::string loadFailed(const std::string& col) {
  return "Loading old collection " + col +
         " ... Failed (either no old collection or corrupt collection)<br>\n";
}
inline std::string loadedFrom(const std::string& col, std::size_t docs) {
  return "Loading old collection " + col + " ... Done [" +
         std::to_string(docs) + " document(s) indexed]<br>\n";
}
inline std::string indexed(const std::string& name, std::size_t tokens) {
  return "Indexing " + name + " ... Done [" + std::to_string(tokens) +
         " token(s) indexed]<br>\n";
}
inline std::string storeFailed(const std::string& col) {
  return "Storing updated collection ... Failed writing " + col + "<br>\n";
}

// The collection file of uris and the given term lines, in the layout
// every store writes.
inline std::string collection(const std::vector<std::string>& uris,
                              const std::vector<std::string>& termLines) {
  std::string text = "# docID2URI mapping: size, URI1, URI2, ...\n" +
                     std::to_string(uris.size()) + "\n";
  for (const std::string& uri : uris) text += uri + "\n";
  text += "# termByDoc map size\n" + std::to_string(termLines.size()) + "\n";
  text +=
      "# termByDoc map: <term> <numDocsPerTerm> docID1 termCount1 docID2 "
      "termCount2, ... \n";
  for (const std::string& line : termLines) text += line + "\n";
  return text + "# EOF line (do not remove)\n-EOF-\n";
}

// A score as the result table writes it.
inline std::string g(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

#endif  // TESTS_CLI_CLIEXPECTED_H_
