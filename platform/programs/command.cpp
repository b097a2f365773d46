// The command processor: splits the editor's command lines into words and carries them out without a
// shell; "LIST" goes to the viewer. Knows nothing of message records.
#include "platform/programs/command.h"

#include <strings.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/programs/viewer.h"
#include "platform/system/words.h"

int run_command(const char* line) {
  const std::vector<std::string> words = split_words(line ? line : "");
  if (words.size() == 2 && strcasecmp(words[0].c_str(), "list") == 0)
    return view_body_file(words[1].c_str());
  errno = EINVAL;
  return -1;
}
