// The build of the working copy: "msg.kz" copied into a fresh "msg.tmp" without its header and
// continuation records, the messages counted, the resume position found and "kzmsgedt.dat" rewritten;
// or an interrupted session's msg.tmp taken up again, with the messages appended since behind it.
// Never writes "msg.kz"; a failed fresh build leaves no file of its own behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "index/index.h"
#include "index/index_io.h"
#include "index/record.h"
#include "index/resume.h"
#include "index/touched.h"
#include "index/working_copy_file.h"
#include "platform/terminal.h"
#include "screen/screen.h"

namespace {

// Sets the operator's text for a failed write of the working copy.
void working_copy_failed(int err) {
  set_index_error("cannot write msg.tmp: %s. The index %s is unchanged.", std::strerror(err), index_name());
}

// Opens the index for reading, or sets the operator's text and returns -1.
int open_index() {
  find_index_name();
  struct stat st;
  const int kz = open_regular(index_name(), O_RDONLY, &st);
  if (kz < 0)
    set_index_error("cannot open %s: %s. Start the editor in the bulletin board's directory.", index_name(),
                    std::strerror(errno));
  return kz;
}

// An interrupted session's working copy, read alongside the index: its first `records` records stand
// for the index's first messages, and the messages after them are appended behind.
struct Journal {
  int64_t records;
};

// Takes the journal's version of the message at offset in place of the index's; a version that differs
// is an edit of the interrupted session. False, with the operator's text set, when the two no longer
// pair.
bool take_from_journal(int tmp, const MessageRecord& indexed, int64_t offset) {
  MessageRecord kept;
  const ssize_t n = ::pread(tmp, &kept, RECORD_SIZE, offset);
  if (n < 0) {
    set_index_error("cannot read msg.tmp: %s. The index %s is unchanged.", std::strerror(errno), index_name());
    return false;
  }
  if (n < RECORD_SIZE || !pairs(kept, indexed)) {
    set_index_error("%s changed while the interrupted session was taken up; start the editor again. The "
                    "edits are still kept in msg.tmp.",
                    index_name());
    return false;
  }
  if (std::memcmp(&kept, &indexed, RECORD_SIZE) != 0) note_touched(offset, indexed, true);
  return true;
}

// Copies the message records of kz into the working copy (behind the journal's, when there is one),
// counting them and setting the resume position. Returns 0, or -1 with the operator's text set.
// last_number receives the number of the last message.
int copy_messages(int kz, BlockWriter* tmp, Journal* journal, uint32_t resume, uint16_t* last_number) {
  IndexReader reader;
  unsigned char header[RECORD_SIZE];  // never interpreted
  start_index_reader(&reader, kz, index_block, sizeof index_block, header);
  const MessageRecord* record;
  int64_t at;
  bool found = false;
  int got;
  while ((got = next_message(&reader, &record, &at)) == 1) {
    const int64_t offset = message_count * RECORD_SIZE;
    if (++message_count % 10 == 0) {
      printat(15, 48, "%lld", static_cast<long long>(message_count));
      terminal_tick();
    }
    if (!found && record->number >= resume) {
      page_top_offset = cursor_offset = offset;
      found = true;
    }
    *last_number = record->number;
    if (journal && message_count <= journal->records) {
      if (!take_from_journal(tmp->fd, *record, offset)) return -1;
    } else if (!put_bytes(tmp, record, RECORD_SIZE)) {
      working_copy_failed(errno);
      return -1;
    }
  }
  if (got < 0) {
    set_index_error("cannot read %s: %s. The index %s is unchanged.", index_name(), std::strerror(errno),
                    index_name());
    return -1;
  }
  if (journal && message_count < journal->records) {
    set_index_error("%s lost messages while the interrupted session was taken up; start the editor "
                    "again. The edits are still kept in msg.tmp.",
                    index_name());
    return -1;
  }
  return 0;
}

// The copy into the working copy's descriptor (at the end of the journal, when there is one), its close,
// and the resume file. Returns 0, or -1 with the operator's text set.
int fill_working_copy(int kz, int tmp, Journal* journal) {
  message_count = 0;
  page_top_offset = cursor_offset = 0;
  forget_touched();
  const uint32_t resume = read_resume_number();
  BlockWriter writer;
  start_block_writer(&writer, tmp, copy_block, sizeof copy_block);
  uint16_t last_number = 0;
  int result = copy_messages(kz, &writer, journal, resume, &last_number);
  ::close(kz);
  if (!flush_block_writer(&writer) && result == 0) {
    working_copy_failed(errno);
    result = -1;
  }
  if (::close(tmp) != 0 && result == 0) {
    working_copy_failed(errno);
    result = -1;
  }
  // An index without messages leaves the resume file as it was.
  if (result == 0 && message_count > 0 && !write_resume_number(last_number)) result = -1;
  // Only after the resume file's sync, which would otherwise wait for the whole working copy too.
  if (result == 0) start_working_copy_write_back();
  return result;
}
}  // namespace

int check_index() {
  const int kz = open_index();
  if (kz < 0) return -1;
  ::close(kz);
  return 0;
}

int build_working_copy() {
  const int kz = open_index();
  if (kz < 0) return -1;
  const int tmp = create_working_copy();
  if (tmp < 0) {
    working_copy_failed(errno);
    ::close(kz);
    return -1;
  }
  const int result = fill_working_copy(kz, tmp, nullptr);
  if (result != 0) {
    ::unlink("msg.tmp");
    release_working_copy();
  }
  return result;
}

int recover_working_copy() {
  const int kz = open_index();
  if (kz < 0) return -1;
  const int tmp = adopt_working_copy();
  struct stat st;
  if (tmp < 0 || ::fstat(tmp, &st) != 0) {
    set_index_error("cannot open msg.tmp: %s. The index %s is unchanged.", std::strerror(errno), index_name());
    if (tmp >= 0) ::close(tmp);
    ::close(kz);
    return -1;
  }
  // A record cut short at the end is a copy of the index that a kill interrupted, never an edit; the
  // messages appended since go behind the whole records.
  Journal journal{st.st_size / RECORD_SIZE};
  if ((st.st_size % RECORD_SIZE != 0 && ::ftruncate(tmp, journal.records * RECORD_SIZE) != 0) ||
      ::lseek(tmp, journal.records * RECORD_SIZE, SEEK_SET) < 0) {
    working_copy_failed(errno);
    ::close(tmp);
    ::close(kz);
    return -1;
  }
  return fill_working_copy(kz, tmp, &journal);
}
