// The HTML that a run writes: escaped text and the result table.
#ifndef REPORT_H_
#define REPORT_H_

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "Common/TrawlGlobal.h"
#include "Rerankers/Reranker.h"

// & < > " as entities, and the control bytes but TAB and LF as decimal
// character references (ESC as "&#27;"); every other byte as it is.
std::string htmlEscape(std::string_view text);
// The same, written to out: no string is made, which one line per file,
// on a thread that shares malloc's lock with many, would wait for.
void writeEscaped(std::ostream& out, std::string_view text);

// Every byte but A-Z a-z 0-9 - . _ ~ / as %XX, for a link target.
std::string percentEncode(std::string_view text);

// The part of uri that a link puts behind linkPrefix: uri with a run of
// leading slashes cut to one, or to none when linkPrefix ends in a slash.
std::string_view linkPath(std::string_view linkPrefix, std::string_view uri);

// Writes terms as "[ a , b , c]", each as it is.
void printTermList(std::ostream& out, const tTermList& terms);

// Writes the "#terms" line and the table of results, one row per record in
// list order, linking each URI behind linkPrefix. Flushes after each line.
void printReport(std::ostream& out, const std::vector<tMatchedDoc>& results,
                 const std::function<std::string_view(UINT)>& uriOf,
                 const std::string& linkPrefix);
// The same, the URI of docID being uris[docID].
void printReport(std::ostream& out, const std::vector<tMatchedDoc>& results,
                 const std::vector<tDocURI>& uris,
                 const std::string& linkPrefix);

#endif  // REPORT_H_
