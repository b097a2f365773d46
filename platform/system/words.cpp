// split_words: a line's words, for the command processor and the pager's argument vector.
#include "platform/system/words.h"

std::vector<std::string> split_words(const char* line) {
  std::vector<std::string> words;
  std::string word;
  for (const char* p = line;; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == 0) {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*p == 0) return words;
    } else {
      word += *p;
    }
  }
}
