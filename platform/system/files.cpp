// Names in the board's directory: the normal-file and directory tests, and the search for an entry
// without regard to letter case, exact spelling first.
#include "platform/system/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system/file_io.h"
#include "platform/system/seams.h"

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string find_name_nocase(const std::string& dir, const std::string& name, bool want_dir) {
  const std::string prefix = dir.empty() ? "" : dir + "/";
  auto fits = [&](const std::string& path) { return want_dir ? is_directory(path) : is_regular_file(path); };
  if (fits(prefix + name)) return name;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  // The first in byte order of the names that fit, so the choice does not depend on the directory's order.
  std::string found;
  while (dirent* e = ::readdir(d)) {
    if (::strcasecmp(e->d_name, name.c_str()) == 0 && (found.empty() || found > e->d_name) &&
        fits(prefix + e->d_name))
      found = e->d_name;
  }
  ::closedir(d);
  return found;
}

std::string existing_name(const char* name) {
  std::string found = find_name_nocase("", name, false);
  return found.empty() ? name : found;
}

bool file_exists(const char* name) {
  if (platform_seams.file_tested) platform_seams.file_tested(name);
  return !find_name_nocase("", name, false).empty();
}

int sync_current_directory() {
  const int fd = file_io.open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int result = file_io.fsync(fd);
  const int err = errno;
  file_io.close(fd);
  errno = err;
  return result;
}
