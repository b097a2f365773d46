// The build of the working copy: "msg.kz" copied into a fresh "msg.tmp" without its header and
// continuation records, the messages counted, the resume position found and "kzmsgedt.dat" rewritten; or
// the same with an earlier session's edits merged into their messages, the new msg.tmp put in place of the
// old one only when whole. The working copy it makes is handed to the caller (BuildResult::copy), and
// filled through its owner's functions. Never writes "msg.kz"; a failed build leaves no file of its own
// behind.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "index/before_images.h"
#include "index/committed.h"
#include "index/index.h"
#include "index/index_io.h"
#include "index/kept.h"
#include "index/matching.h"
#include "index/merge.h"
#include "index/record.h"
#include "index/recovery.h"
#include "index/resume.h"
#include "index/touched.h"
#include "index/working_copy_file.h"
#include "platform/system/file_io.h"

namespace {
int64_t left_out = 0;      // edits of the last recovery whose message is no longer in the index
std::string resume_notice;  // why the resume file was not rewritten, or empty
const char* kept_in = nullptr;  // while edits are taken up: the file that keeps them on a failure

// While edits are taken up, what became of them after a failure: the files that keep them are put on the
// disk (msg.tmp with its before-images, or msg.cmt) before the words say that they are kept.
std::string kept_edits() {
  if (keep_earlier_edits(kept_in) == 0) return std::string("the edits are still kept in ") + kept_in;
  return std::string("the edits could not be put on the disk: ") + reason(errno) + "; they are still in " + kept_in;
}

// Sets the operator's text for a failure of the build: what it could not do to which file, and why.
void build_failed(const char* what, const char* file, int err) {
  const std::string why = reason(err);
  if (kept_in)
    set_index_error("cannot %s %s: %s. The index %s is unchanged; %s.", what, file, why.c_str(), index_name(),
                    kept_edits().c_str());
  else
    set_index_error("cannot %s %s: %s. The index %s is unchanged.", what, file, why.c_str(), index_name());
}

// Opens the index for reading, or sets the operator's text and returns -1.
int open_index(struct stat* st) {
  find_index_name();
  const int kz = open_regular(index_name(), O_RDONLY, st);
  if (kz < 0 && kept_in)
    build_failed("open", index_name(), errno);
  else if (kz < 0 && errno == ENOENT)  // only where there is no index at all may it be elsewhere
    set_index_error("cannot open %s: %s. Start the editor in the bulletin board's directory.", index_name(),
                    reason(errno));
  else if (kz < 0)
    set_index_error("cannot open %s: %s.", index_name(), reason(errno));
  return kz;
}

// Copies the message records of kz into the working copy through tmp, counting them into *found, with the
// count to the caller at every tenth, finding the resume position and noting each message's place in the
// index in the copy's outline. Returns 0, or -1 with the operator's text set. last_number receives the
// number of the last message; identities, when given, the identity of each message copied.
int copy_messages(int kz, WorkingCopy* copy, BlockWriter* tmp, uint32_t resume, uint16_t* last_number,
                  const IndexProgress* progress, BuildResult* found, std::vector<uint64_t>* identities) {
  IndexReader reader;
  unsigned char header[RECORD_SIZE];  // never interpreted
  start_index_reader(&reader, kz, index_block, sizeof index_block, header);
  const MessageRecord* record;
  int64_t at;
  bool resumed = false;
  int64_t& count = found->message_count;
  int got;
  while ((got = next_message(&reader, &record, &at)) == 1) {
    const int64_t offset = count * RECORD_SIZE;
    report_progress(progress, ++count);
    if (!resumed && record->number >= resume) {
      found->resume_offset = offset;
      resumed = true;
    }
    *last_number = record->number;
    if (!put_bytes(tmp, record, RECORD_SIZE)) {
      build_failed("write", filled_file(copy), errno);
      return -1;
    }
    note_copied(copy, at);
    if (identities) identities->push_back(identity_of(*record));
  }
  if (got < 0) {
    build_failed("read", index_name(), errno);
    return -1;
  }
  return 0;
}

// The copy of the index on kz into the working copy (or the replacement it is making), with the resume
// file rewritten after it (a failure there is only noted). Returns 0, or -1 with the operator's text set.
int fill_working_copy(int kz, WorkingCopy* copy, const struct stat& index, const IndexProgress* progress,
                      BuildResult* found, std::vector<uint64_t>* identities) {
  *found = BuildResult{0, 0};
  forget_touched(copy);
  note_index_identity(copy, index);
  // The index holds no more messages than records: room for the whole outline at once.
  reserve_copied(copy, index.st_size / RECORD_SIZE);
  const uint32_t resume = read_resume_number();
  BlockWriter writer;
  start_working_copy_writer(copy, &writer);
  uint16_t last_number = 0;
  if (copy_messages(kz, copy, &writer, resume, &last_number, progress, found, identities) != 0) return -1;
  if (!flush_block_writer(&writer)) {
    build_failed("write", filled_file(copy), errno);
    return -1;
  }
  // An index without messages leaves the resume file as it was; one that cannot be written stops nothing.
  if (found->message_count > 0) write_resume_number(last_number, private_mode(index), &resume_notice);
  return 0;
}

// Runs a step of the build, turning a shortage of memory into the operator's text.
template <typename Step>
int within_memory(const Step& step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    set_index_error("%s is too large for the memory left to the editor. The index is unchanged%s%s.",
                    index_name(), kept_in ? "; " : "", kept_in ? kept_edits().c_str() : "");
    return -1;
  }
}

// An index of more records than the outline can count is refused before anything is made.
bool fits_the_outline(const struct stat& index) {
  if (index.st_size / RECORD_SIZE <= int64_t{UINT32_MAX}) return true;
  throw std::bad_alloc();
}

// The fresh working copy's records of the edits, merged field by field into the board's versions, each
// touched with the before-image that shows the edit; entries receives those before-images for msg.img.
int take_edits(WorkingCopy* copy, ino_t ino, const std::vector<Edit>& edits,
               const std::vector<uint64_t>& identities, std::vector<ImageEntry>* entries) {
  const std::vector<int64_t> places = place_edits(edits, identities);
  for (size_t i = 0; i < edits.size(); ++i) {
    if (places[i] < 0) {
      ++left_out;
      continue;
    }
    const int64_t offset = places[i] * RECORD_SIZE;
    MessageRecord board;
    const ssize_t n = read_replacement_record(copy, &board, offset);
    if (n != RECORD_SIZE) {
      build_failed("read", "msg.tmp.new", n < 0 ? errno : EIO);
      return -1;
    }
    const MessageRecord before = rebased(edits[i].before, edits[i].after, board);
    if (!write_replacement_record(copy, merged(edits[i].before, edits[i].after, board), offset)) {
      build_failed("write", "msg.tmp.new", errno);
      return -1;
    }
    entries->push_back(image_entry(ino, offset, before));
    note_touched(copy, offset, before);
  }
  return 0;
}

// A fresh working copy made as msg.tmp.new with the edits taken in, and put in place of msg.tmp with its
// before-images beside those of the old one (kept too, so that the old msg.tmp finds its own until it is
// replaced). The edits stay in kept_by until then.
int build_with_edits(const std::vector<Edit>& edits, const char* kept_by, const IndexProgress* progress,
                     BuildResult* found) {
  left_out = 0;
  resume_notice.clear();
  found->copy = nullptr;
  kept_in = kept_by;
  struct stat index;
  const int kz = open_index(&index);
  if (kz < 0) {
    kept_in = nullptr;
    return -1;
  }
  WorkingCopy* copy = nullptr;
  const int result = within_memory([&] {
    fits_the_outline(index);
    release_working_copy();
    copy = create_replacement_working_copy(private_mode(index));
    if (!copy) {
      build_failed("write", failed_file(), errno);
      return -1;
    }
    ino_t ino = 0;
    std::vector<uint64_t> identities;
    std::vector<ImageEntry> entries = session_images();
    if (fill_working_copy(kz, copy, index, progress, found, &identities) != 0 ||
        replacement_inode(copy, &ino) != 0 || take_edits(copy, ino, edits, identities, &entries) != 0)
      return -1;
    if (install_replacement_working_copy(copy, entries, private_mode(index)) != 0) {
      build_failed("put msg.tmp.new in place of msg.tmp:", failed_file(), errno);
      return -1;
    }
    return 0;
  });
  file_io.close(kz);
  kept_in = nullptr;
  if (result != 0) {
    if (copy) discard_replacement_working_copy(copy);
    release_working_copy();
    return -1;
  }
  // The edits re-applied are in the new msg.tmp now: the record of the last commit has served. After a
  // recovery it stays for the starts to come, which check it as before.
  if (kept_by == COMMIT_RECORD) remove_name(COMMIT_RECORD);
  start_working_copy_write_back(copy);
  found->copy = copy;
  return 0;
}
}  // namespace

int check_index() {
  struct stat st;
  const int kz = open_index(&st);
  if (kz < 0) return -1;
  file_io.close(kz);
  // The commit writes into the index in place; an index that cannot be opened so is refused now, before
  // the operator's work, not at the answer y.
  const int update = open_regular(index_name(), O_RDWR, &st);
  if (update < 0) {
    set_index_error("cannot open %s for update: %s. No change could be made permanent in it, so the editor "
                    "does not start.",
                    index_name(), reason(errno));
    return -1;
  }
  file_io.close(update);
  return 0;
}

int64_t edits_left_out() { return left_out; }

const char* resume_not_saved() { return resume_notice.empty() ? nullptr : resume_notice.c_str(); }

int build_working_copy(const IndexProgress* progress, BuildResult* found) {
  left_out = 0;
  resume_notice.clear();
  found->copy = nullptr;
  struct stat index;
  const int kz = open_index(&index);
  if (kz < 0) return -1;
  WorkingCopy* copy = nullptr;
  const int result = within_memory([&] {
    fits_the_outline(index);
    copy = create_working_copy(private_mode(index));
    if (!copy) {
      build_failed("write", failed_file(), errno);
      return -1;
    }
    if (fill_working_copy(kz, copy, index, progress, found, nullptr) != 0) return -1;
    note_copy_filled(copy);
    return 0;
  });
  file_io.close(kz);
  if (result != 0) {
    if (copy) remove_working_copy(copy);
    else release_working_copy();
    return -1;
  }
  // Whatever an earlier session left is gone with its msg.tmp. The record of the last commit stays while
  // the index it names is still in place, since a board's rewrite that read the index before that commit
  // may still land; once served (its edits offered and turned down, or kept by a rewrite), it goes.
  if (commit_record_served()) remove_name(COMMIT_RECORD);
  // Only after the resume file's sync, which would otherwise wait for the whole working copy too.
  start_working_copy_write_back(copy);
  found->copy = copy;
  return 0;
}

int recover_working_copy(const IndexProgress* progress, BuildResult* found) {
  return build_with_edits(session_edits(), "msg.tmp", progress, found);
}

int reapply_undone_edits(const IndexProgress* progress, BuildResult* found) {
  return build_with_edits(undone_edits(), COMMIT_RECORD, progress, found);
}
