// The look at what an interrupted session left: its msg.tmp and the before-images in msg.img that name
// it; an edit is a record whose type, FLAG_HELD or FLAG_KILLED differ from its before-image, so a session
// without one leaves nothing to take up. Reads only; a file that cannot be read stops the start, put on
// the disk first as it stands, since the refusal says that it keeps the edits. Its files are opened and
// kept through the working copy's functions.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "index/index.h"
#include "index/index_io.h"
#include "index/kept.h"
#include "index/merge.h"
#include "index/recovery.h"
#include "index/working_copy_file.h"
#include "platform/system/file_io.h"

namespace {
std::vector<Edit> edits;
std::vector<ImageEntry> images;

// Reads the edits of the records that the before-images name. False on a read error of msg.tmp.
bool read_edits(int tmp) {
  for (const ImageEntry& e : images) {
    MessageRecord record;
    const ssize_t n = read_record_at(tmp, &record, e.offset);
    if (n < 0) return false;
    // A record that is not its before-image with the operator's fields changed (another message, or one
    // that another program wrote) is nobody's edit.
    if (n < RECORD_SIZE || !edited_by_operator(e.before, record)) continue;
    const Edit edit = edit_of(e.before, record, e.offset / RECORD_SIZE);
    if (changes_anything(edit.before, edit.after)) edits.push_back(edit);
  }
  return true;
}
}  // namespace

bool none_of_ours(int err) {
  return err == ENOENT || err == ELOOP || err == EISDIR || err == ENOTREGULAR || err == EMLINK;
}

int refuse_unreadable(const char* file, int err, const char* what) {
  const std::string why = reason(err);
  if (keep_earlier_edits(file) == 0)
    set_index_error("cannot read %s: %s. The %s are kept in it, and %s is unchanged; the next start that can "
                    "read it offers them.",
                    file, why.c_str(), what, index_name());
  else
    set_index_error("cannot read %s: %s. The %s are in it but could not be put on the disk: %s, and %s is "
                    "unchanged; the next start that can read it offers them unless the power fails first.",
                    file, why.c_str(), what, reason(errno), index_name());
  return -1;
}

int interrupted_session() {
  find_index_name();
  edits.clear();
  images.clear();
  constexpr const char* WHAT = "edits of an interrupted session";
  struct stat tmp_st, images_st;
  const int tmp = open_interrupted_file(WORKING_COPY, &tmp_st);
  if (tmp == -2) return 0;
  if (tmp < 0) return refuse_unreadable(WORKING_COPY, errno, WHAT);
  int result = 0;
  const int img = open_interrupted_file(BEFORE_IMAGES, &images_st);
  int64_t entries = 0;
  struct stat index_st;
  const int64_t index_records =
      file_io.stat(index_name(), &index_st) == 0 ? index_st.st_size / RECORD_SIZE : 0;
  const int64_t most = most_images(tmp_st.st_size / RECORD_SIZE, index_records);
  if (img == -1 || (img >= 0 && !read_images(img, tmp_st.st_ino, &images, &entries, most)))
    result = refuse_unreadable(BEFORE_IMAGES, errno, WHAT);
  else if (!read_edits(tmp))
    result = refuse_unreadable(WORKING_COPY, errno, WHAT);
  else
    result = edits.empty() ? 0 : 1;
  if (img >= 0) file_io.close(img);
  file_io.close(tmp);
  if (result < 0) edits.clear();
  return result;
}

const std::vector<Edit>& session_edits() { return edits; }
const std::vector<ImageEntry>& session_images() { return images; }
