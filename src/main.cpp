// Trawl: indexes the files named on the command line and answers one query,
// writing HTML fragments to standard output.
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Common/FileLock.h"
#include "Common/InputFile.h"
#include "Common/TrawlGlobal.h"
#include "Engine/CollectionFile.h"
#include "Engine/SearchEngine.h"
#include "Matchers/AllMatcher.h"
#include "Matchers/AnyMatcher.h"
#include "Report.h"
#include "Rerankers/TFIDFReranker.h"
#include "Tokenizers/LovinsWordTokenizer.h"
#include "Tokenizers/PaiceWordTokenizer.h"
#include "Tokenizers/PorterWordTokenizer.h"
#include "Tokenizers/StopWordTokenizer.h"
#include "Tokenizers/WordTokenizer.h"

namespace {

constexpr int kFailure = -1;
constexpr UINT kMaxResults = 100;

void usage(std::ostream& out, const std::string& error) {
  if (!error.empty()) out << "Error: " << error << "<br>\n";
  out << "<u>"
         "Trawl: Search Engine implementation</u><br>\n"
         "Usage: Trawl [options] file1 file2 ... <br>\n"
         " file1 ... - Are the files to index (may be empty)<br>\n"
         " options:<br>\n"
         "   -q queryString              : Run the supplied query on the "
         "collection<br>\n"
         "   -s porter/paice/lovins/none : Use the given stemmer (default is "
         "porter)<br>\n"
         "   -m all/any                  : Match any query token (default) or "
         "all query tokens<br>\n"
         "   -n                          : Do not ignore stopwords (default is "
         "to ignore stopwords)<br>\n"
         "   -h [linkPrefix]             : Print results in HTML format "
         "prefixing links with optional arg<br>\n"
         "Examples:<br>\n"
         "  Trawl lecture1.txt lecture2.txt<br>\n"
         "\t- This will index the specified files in the collection<br>\n"
         "  Trawl -q 'IR LF IDF'<br>\n"
         "\t- This will query the collection for IR and/or LF and/or IDF<br>\n"
         "  Trawl -s none -n -m any -q 'vector space model'<br>\n"
         "\t- This will query the no-stemmer no-stopword collection for "
         "documents<br>\n"
         "\t  with all the query terms (i.e, vector & space & model)<br>\n"
         "Note: Each configuration uses a different indexing collection file "
         "(.col)<br>\n";
}

std::string lowerCase(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

struct tSettings {
  std::string stemmerName = "porter";
  std::string matcherName = "any";
  std::string queryString;
  std::string linkPrefix;
  bool useStopWords = true;
};

// Indexes one file argument, writing its progress line. True if indexed.
bool indexFile(std::ostream& out, SearchEngine& engine, InputFile& file,
               const std::string& name) {
  out << "Indexing " << htmlEscape(name) << " ... " << std::flush;
  // An empty name is one no file has: it is not found, like any other.
  if (!name.empty() && !isStorableURI(name)) {
    out << "Failed, unsupported file name<br>\n";
    return false;
  }
  switch (file.open(name)) {
    case InputFile::Status::kOpen:
      break;
    case InputFile::Status::kDirectory:
      out << "Failed, is a directory<br>\n";
      return false;
    case InputFile::Status::kNotRegular:
      out << "Failed, not a regular file<br>\n";
      return false;
    case InputFile::Status::kMissing:
    case InputFile::Status::kUnreadable:
      out << "Failed, file not found<br>\n";
      return false;
  }
  const UINT count = engine.index(file.stream(), name);
  file.close();
  out << "Done [" << count << " token(s) indexed]<br>\n";
  return true;
}

// Runs the query, if any, on the collection in engine; status is the run's
// exit status so far.
int answer(std::ostream& out, const SearchEngine& engine,
           const tSettings& settings, int status) {
  if (settings.queryString.empty()) {
    out << "Not quering (no query string supplied)<br>\n";
    return status;
  }
  if (engine.numDocs() == 0) {
    out << "Can't query an empty collection<br>\n";
    return kFailure;
  }
  out << "Quering '" << htmlEscape(settings.queryString) << "' ... "
      << std::flush;
  std::vector<tMatchedDoc> results;
  tTermList terms;
  const UINT count =
      SearchEngine::published().query(settings.queryString, results, terms);
  out << "Done [" << count << " document(s) matched]<br>\n"
      << "Tokenized query: ";
  printTermList(out, terms);
  out << "<br>\n<br>\n";
  printReport(
      out, results, [&engine](UINT docID) { return engine.documentURI(docID); },
      settings.linkPrefix);
  return status;
}

int run(std::ostream& out, const tSettings& settings,
        const std::vector<std::string>& files) {
  std::unique_ptr<Tokenizer> chain;
  if (settings.useStopWords) {
    chain = std::make_unique<StopWordTokenizer>("stopwords.txt");
  } else {
    chain = std::make_unique<WordTokenizer>();
  }
  const std::string& stemmer = settings.stemmerName;
  if (stemmer == "porter") {
    chain = std::make_unique<PorterWordTokenizer>(chain.release());
  } else if (stemmer == "paice") {
    chain = std::make_unique<PaiceWordTokenizer>(chain.release());
  } else if (stemmer == "lovins") {
    chain = std::make_unique<LovinsWordTokenizer>(chain.release());
  } else if (stemmer != "none") {
    usage(out, "Unsupported stemmer '" + htmlEscape(stemmer) + "'");
    return kFailure;
  }
  std::unique_ptr<Matcher> matcher;
  if (settings.matcherName == "any") {
    matcher = std::make_unique<AnyMatcher>(kMaxResults);
  } else if (settings.matcherName == "all") {
    matcher = std::make_unique<AllMatcher>(kMaxResults);
  } else {
    usage(out,
          "Unsupported matcher '" + htmlEscape(settings.matcherName) + "'");
    return kFailure;
  }
  TFIDFReranker reranker;
  SearchEngine engine(chain.get(), matcher.get(), &reranker);
  SearchEngine::publish(&engine);

  const std::string collectionFileName =
      "collection_" + stemmer +
      (settings.useStopWords ? "_stopwords" : "_nostopwords") + ".col";
  // Indexing runs on one collection take turns, so that none loses what
  // another stored; without files a run only reads.
  FileLock lock;
  const bool locked =
      !files.empty() && lock.acquire(collectionFileName + ".lock");

  out << "Loading old collection " << collectionFileName << " ... "
      << std::flush;
  if (engine.load(collectionFileName)) {
    out << "Done [" << engine.numDocs() << " document(s) indexed]<br>\n";
  } else {
    out << "Failed (either no old collection or corrupt collection)<br>\n";
  }

  bool anyIndexed = false;
  InputFile file;
  for (const std::string& name : files) {
    anyIndexed = indexFile(out, engine, file, name) || anyIndexed;
  }

  bool storeFailed = false;
  if (anyIndexed) {
    out << "Storing updated collection ... " << std::flush;
    // Unlocked, another run could be writing the same temporary file and
    // rename it half written; where the lock cannot be had (a read-only
    // directory, say), the store could not succeed anyway.
    if (locked && engine.store(collectionFileName)) {
      out << "Done<br>\n";
    } else {
      out << "Failed writing " << collectionFileName << "<br>\n";
      storeFailed = true;
    }
  }
  lock.release();
  return answer(out, engine, settings, storeFailed ? kFailure : 0);
}

}  // namespace

int main(int argc, char* argv[]) try {
  std::ios::sync_with_stdio(false);
  // Past a file-size limit a write fails, and the store with it, instead of
  // the signal killing the run.
  ::signal(SIGXFSZ, SIG_IGN);
  std::ostream& out = std::cout;
  if (argc <= 1) {
    usage(out, "");
    return kFailure;
  }
  tSettings settings;
  int option;
  while ((option = ::getopt(argc, argv, "q:s:m:nh:")) != -1) {
    switch (option) {
      case 'q':
        settings.queryString = optarg;
        break;
      case 's':
        settings.stemmerName = lowerCase(optarg);
        break;
      case 'm':
        settings.matcherName = lowerCase(optarg);
        break;
      case 'n':
        settings.useStopWords = false;
        break;
      case 'h':
        settings.linkPrefix = optarg;
        break;
      default:
        usage(out, "");
        return kFailure;
    }
  }
  const std::vector<std::string> files(argv + optind, argv + argc);
  return run(out, settings, files);
} catch (const TrawlException& e) {
  std::cout << "Caugh " << e << "<br>\n";
  return kFailure;
} catch (...) {
  std::cout << "Caught non-TrawlException, bailing out<br>\n";
  return kFailure;
}
