// The command processor: splits the editor's command lines into words and carries them out without a
// shell. "ren" is one atomic rename followed by a sync of the target's directory; "LIST" goes to the
// viewer. Knows nothing of message records.
#include "platform/command.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/viewer.h"
#include "platform/words.h"

namespace {
// Syncs the directory that holds path, so a rename into it lasts.
int sync_directory_of(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int result = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  errno = err;
  return result;
}

// Gives the file from its new name, replacing a file of that name in one step.
int rename_file(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return -1;
  return sync_directory_of(to);
}
}  // namespace

int run_command(const char* line) {
  const std::vector<std::string> words = split_words(line ? line : "");
  if (words.size() == 3 && strcasecmp(words[0].c_str(), "ren") == 0)
    return rename_file(words[1], words[2]);
  if (words.size() == 2 && strcasecmp(words[0].c_str(), "list") == 0)
    return view_body_file(words[1].c_str());
  errno = EINVAL;
  return -1;
}
