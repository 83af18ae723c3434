// Lovins' longest-match stemmer.
#ifndef TOKENIZERS_LOVINSSTEMMER_H_
#define TOKENIZERS_LOVINSSTEMMER_H_

// Stems in place the length-prefixed word at word: word[0] is the number of
// letters, which follow it and a zero byte. On return word[0] holds the
// stem's length; no terminator is written behind the stem.
void lovinsStem(unsigned char* word);

#endif  // TOKENIZERS_LOVINSSTEMMER_H_
