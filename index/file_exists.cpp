// file_exists: the directory search for a normal file of a given name.
#include <sys/stat.h>

#include "index/index.h"

bool file_exists(const char* name) {
  struct stat st;
  return ::stat(name, &st) == 0 && S_ISREG(st.st_mode);
}
