// The unlink wrapper that plants a link right after a removal of the chosen name.
#include "tests/plant_link.h"

#include <unistd.h>

#include <cstdlib>

std::string plant_after_unlink;

extern "C" int __real_unlink(const char* name);
extern "C" int __wrap_unlink(const char* name) {
  const int result = __real_unlink(name);
  if (!plant_after_unlink.empty() && plant_after_unlink == name) {
    plant_after_unlink.clear();
    if (::symlink("target", name) != 0) std::abort();
  }
  return result;
}
