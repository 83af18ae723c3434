#include "Run.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Common/AtomicFile.h"
#include "Common/FdStreamBuffer.h"
#include "Common/FileLock.h"
#include "Common/FollowLinks.h"
#include "Common/TrawlGlobal.h"
#include "Engine/CollectionFile.h"
#include "Matchers/Matchers.h"
#include "Report.h"
#include "Rerankers/TFIDFReranker.h"
#include "Tokenizers/StemmingTokenizer.h"
#include "Tokenizers/WordTokenizer.h"

namespace {

constexpr int kFailure = -1;
constexpr UINT kMaxResults = 100;

void usage(std::ostream& out, const std::string& error,
           const tFrontEnd& frontEnd) {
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
      << frontEnd.usageLines()
      << "Examples:<br>\n"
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
        const std::vector<std::string>& files, tFrontEnd& frontEnd) {
  tRunChain chain(settings.useStopWords);
  const std::string& stemmer = settings.stemmerName;
  if (!chain.setStemmer(stemmer)) {
    usage(out, "Unsupported stemmer '" + htmlEscape(stemmer) + "'", frontEnd);
    return kFailure;
  }
  const tMatcherChoice* choice = findMatcher(settings.matcherName);
  if (choice == nullptr) {
    usage(out, "Unsupported matcher '" + htmlEscape(settings.matcherName) + "'",
          frontEnd);
    return kFailure;
  }
  const std::unique_ptr<Matcher> matcher = choice->make(kMaxResults);
  TFIDFReranker reranker;
  SearchEngine engine(chain.top(), matcher.get(), &reranker);
  engine.setStopWordsHash(chain.stopWordsHash());
  SearchEngine::publish(&engine);

  const std::string collectionFileName =
      "collection_" + stemmer +
      (settings.useStopWords ? "_stopwords" : "_nostopwords") + ".col";
  // A collection kept elsewhere behind a link is read and replaced there,
  // with its lock, temporary and image beside it; the link stays. Resolved
  // once, so that every step works on the same file.
  const std::string collectionFile = followLinks(collectionFileName);
  // Indexing runs on one collection take turns, so that none loses what
  // another stored; without files a run only reads.
  // Beside a collection that is no regular file (a device behind a link,
  // say) nothing is made: such a file is never replaced anyway.
  FileLock lock;
  struct stat info;
  const bool lockable =
      ::lstat(collectionFile.c_str(), &info) != 0 || S_ISREG(info.st_mode);
  const bool locked = !files.empty() && lockable &&
                      lock.acquire(collectionFile + ".lock", collectionFile);
  // What a run stopped before its rename left: no run that holds the lock
  // is writing it.
  if (locked) {
    removeStaleTemporaries({collectionFile, collectionFile + ".img"});
  }

  out << "Loading old collection " << collectionFileName << " ... "
      << std::flush;
  if (engine.load(collectionFile)) {
    out << "Done [" << engine.numDocs() << " document(s) indexed]<br>\n";
  } else {
    out << "Failed (either no old collection or corrupt collection)<br>\n";
  }

  const bool anyIndexed = frontEnd.feeder().feed(out, engine, chain, files);

  bool storeFailed = false;
  if (anyIndexed) {
    out << "Storing updated collection ... " << std::flush;
    // The store's pass holds every term this run added: the megabyte of
    // stems the chain remembers need not add to its peak.
    chain.top()->releaseMemory();
    // Unlocked, another run could be writing the same temporary file and
    // rename it half written; where the lock cannot be had (a read-only
    // directory, say), the store could not succeed anyway.
    if (locked && engine.store(collectionFile)) {
      out << "Done<br>\n";
    } else {
      out << "Failed writing " << collectionFileName << "<br>\n";
      storeFailed = true;
    }
  }
  lock.release();
  return answer(out, engine, settings, storeFailed ? kFailure : 0);
}

// Puts /dev/null on whichever of descriptors 0 to 2 is closed, so that no
// file this run opens takes its place and receives what is meant for the
// terminal. Standard output is reserved read-only: a run whose output was
// closed must see its writes fail, not vanish. False when one could not be.
bool reserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
    if (opened == fd) continue;
    if (opened >= 0) {
      ::close(opened);
      errno = EBADF;
    }
    return false;
  }
  return true;
}

void reportWriteError(int error) {
  const std::string line =
      std::string("Trawl: write error on standard output: ") +
      std::strerror(error) + "\n";
  // Nothing is left to tell should this fail too.
  [[maybe_unused]] const ssize_t ignored =
      ::write(STDERR_FILENO, line.data(), line.size());
}

// Whether the argument that getopt took last, an option of the front end's
// own, is the whole of argv[at - 1], or with its value of argv[at - 2] too:
// so many arguments a command line of Trawl's would not have.
int ownArguments(char* argv[], int at, int option, const char* value) {
  const char own[] = {'-', static_cast<char>(option), '\0'};
  if (value == nullptr) return std::strcmp(argv[at - 1], own) == 0 ? 1 : 0;
  if (value == argv[at - 1] && at >= 2 && std::strcmp(argv[at - 2], own) == 0) {
    return 2;
  }
  return std::strncmp(argv[at - 1], own, 2) == 0 ? 1 : 0;
}

int runCommandLine(std::ostream& out, int argc, char* argv[],
                   tFrontEnd& frontEnd) try {
  const std::string optionString =
      std::string("q:s:m:nh:") + frontEnd.options();
  tSettings settings;
  int own = 0;  // Arguments that only the front end's options took.
  std::string error;
  int option;
  while (argc > 1 &&
         (option = ::getopt(argc, argv, optionString.c_str())) != -1) {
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
      case '?':
      case ':':
        usage(out, "", frontEnd);
        return kFailure;
      default:
        if (!frontEnd.takeOption(option, optarg, error)) {
          usage(out, error, frontEnd);
          return kFailure;
        }
        own += ownArguments(argv, optind, option, optarg);
    }
  }
  // A command line that is empty but for the front end's options is
  // Trawl's empty one.
  if (argc - own <= 1) {
    usage(out, "", frontEnd);
    return kFailure;
  }
  const std::vector<std::string> files(argv + optind, argv + argc);
  return run(out, settings, files, frontEnd);
} catch (const TrawlException& e) {
  out << "Caugh " << e << "<br>\n";
  return kFailure;
} catch (...) {
  out << "Caught non-TrawlException, bailing out<br>\n";
  return kFailure;
}

}  // namespace

tRunChain::tRunChain(bool useStopWords) {
  if (useStopWords) {
    auto stopWords = std::make_unique<StopWordTokenizer>("stopwords.txt");
    listHash = stopWords->listHash();
    stopList = stopWords.get();
    chain = std::move(stopWords);
  } else {
    chain = std::make_unique<WordTokenizer>();
  }
}

bool tRunChain::setStemmer(const std::string& name) {
  if (const tStemmer* row = findStemmer(name)) {
    chain = std::make_unique<StemmingTokenizer>(chain.release(), row->stem,
                                                row->version);
    stemmer = row;
    return true;
  }
  return name == "none";
}

std::unique_ptr<Tokenizer> tRunChain::makeAnother() const {
  std::unique_ptr<Tokenizer> made;
  if (stopList != nullptr) {
    made = StopWordTokenizer::withListOf(*stopList);
  } else {
    made = std::make_unique<WordTokenizer>();
  }
  if (stemmer != nullptr) {
    made = std::make_unique<StemmingTokenizer>(made.release(), stemmer->stem,
                                               stemmer->version);
  }
  return made;
}

void beginIndexing(std::ostream& out, const std::string& name) {
  out << "Indexing ";
  writeEscaped(out, name);
  out << " ... " << std::flush;
}

bool indexFile(std::ostream& out, SearchEngine& engine, InputFile& file,
               const std::string& name) {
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
  UINT count = 0;
  // A file that holds what it held when indexed is not read through again.
  if (engine.isUnchanged(name, file, count)) {
    file.close();
    out << "Done [" << count << " token(s) indexed]<br>\n";
    return true;
  }
  const bool whole = engine.index(file.stream(), name, count);
  file.close();
  if (!whole) {
    out << "Failed, read error<br>\n";
    return false;
  }
  out << "Done [" << count << " token(s) indexed]<br>\n";
  return true;
}

bool tSequentialFeeder::feed(std::ostream& out, SearchEngine& engine,
                             const tRunChain&,
                             const std::vector<std::string>& names) {
  bool anyIndexed = false;
  InputFile file;
  for (const std::string& name : names) {
    beginIndexing(out, name);
    anyIndexed = indexFile(out, engine, file, name) || anyIndexed;
  }
  return anyIndexed;
}

bool tFrontEnd::takeOption(int, const char*, std::string&) { return false; }

int runProgram(int argc, char* argv[], tFrontEnd& frontEnd) {
  if (!reserveStandardDescriptors()) {
    reportWriteError(errno);
    return kFailure;
  }
  // Past a file-size limit a write fails, and the store with it, instead of
  // the signal killing the run; a reader that goes away must not kill it
  // between its indexing and its store either.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  FdStreamBuffer standardOutput(STDOUT_FILENO);
  std::ostream out(&standardOutput);
  const int status = runCommandLine(out, argc, argv, frontEnd);
  out.flush();
  // A caller must not take output that never arrived for a completed run.
  if (standardOutput.error() != 0) {
    reportWriteError(standardOutput.error());
    return kFailure;
  }
  return status;
}
