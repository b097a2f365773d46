// The command processor: splits the editor's command lines into words and carries them out without a
// shell; "LIST" goes to the viewer. Knows nothing of message records.
#include "platform/programs/command.h"

#include <strings.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/programs/viewer.h"
#include "platform/system/words.h"

int run_command(const char* line, ViewResult* viewed) {
  const std::vector<std::string> words = split_words(line ? line : "");
  if (words.size() == 2 && strcasecmp(words[0].c_str(), "list") == 0) {
    ViewResult result = view_body_file(words[1].c_str());
    const int status = result.outcome == VIEW_SHOWN ? 0 : -1;
    if (viewed) *viewed = std::move(result);
    return status;
  }
  errno = EINVAL;
  return -1;
}
