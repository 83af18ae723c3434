// Porter's suffix-stripping stemmer.
#ifndef TOKENIZERS_PORTERSTEMMER_H_
#define TOKENIZERS_PORTERSTEMMER_H_

// Stems the lower-case word in buffer[first..last] in place and returns the
// index of the stem's last character. Never lengthens the word, writes
// nothing outside first..last and needs no terminating zero.
int porterStem(char* buffer, int first, int last);

#endif  // TOKENIZERS_PORTERSTEMMER_H_
