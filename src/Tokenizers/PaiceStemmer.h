// The Paice/Husk iterative stemmer.
#ifndef TOKENIZERS_PAICESTEMMER_H_
#define TOKENIZERS_PAICESTEMMER_H_

// Stems the zero-terminated word in place. Returns false, leaving the word
// untouched, when it holds a byte that is not a letter.
bool paiceStem(char* word);

#endif  // TOKENIZERS_PAICESTEMMER_H_
