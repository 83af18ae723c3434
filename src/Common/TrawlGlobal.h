// Types and helpers that every part of the engine shares.
#ifndef COMMON_TRAWLGLOBAL_H_
#define COMMON_TRAWLGLOBAL_H_

#include <cassert>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

// Document identifiers and counts.
using UINT = std::uint32_t;

// A document's URI: the file name exactly as it was typed.
using tDocURI = std::string;

// The terms of a text in order, duplicates kept.
using tTermList = std::vector<std::string>;

// An ordered map whose get() insists that the key is there.
template <class Key, class Value>
class Map : public std::map<Key, Value, std::less<>> {
 public:
  template <class K>
  bool hasKey(const K& key) const {
    return this->find(key) != this->end();
  }
  // REQUIRES: hasKey(key).
  template <class K>
  const Value& get(const K& key) const {
    assert(hasKey(key));
    return this->find(key)->second;
  }
};

// The one exception type. Its message starts with the place that raised it,
// as "Dir/File:line"; see TRAWL_EXCEPTION.
class TrawlException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes "trawlException: " and the message.
std::ostream& operator<<(std::ostream& out, const TrawlException& e);

// "Dir/File.cpp" and 11 become "Dir/File:11".
std::string trawlSourceLocation(const char* file, int line);

#define TRAWL_EXCEPTION(text) \
  TrawlException(trawlSourceLocation(__FILE__, __LINE__) + " " + (text))

#endif  // COMMON_TRAWLGLOBAL_H_
