// Whole-record reads, the look-ahead and the in-place rewrite on working_copy_stream.
// Never adds, removes or moves a record: the working copy keeps its length.
#include "browser/working_copy.h"

#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "browser/browser.h"
#include "index/touched.h"
#include "screen/screen.h"

namespace {
// The message line shows a failed write; the next write that succeeds takes it away.
bool failure_shown = false;

// True when the working form of a stored text field gives its stored bytes back: a length within the
// capacity and no zero byte among the characters.
bool converts_back(const char* field, int capacity) {
  const int n = static_cast<unsigned char>(field[0]);
  return n <= capacity && std::memchr(field + 1, 0, static_cast<size_t>(n)) == nullptr;
}

// Gives a record just converted to the stored form, from the version on disk, every text field that the
// working form could not give back, so that an edit never changes a text.
void keep_unconverted_texts(MessageRecord* stored, const MessageRecord& on_disk) {
  for (const TextField& f : TEXT_FIELDS) {
    const char* kept = reinterpret_cast<const char*>(&on_disk) + f.offset;
    if (!converts_back(kept, f.capacity))
      std::memcpy(reinterpret_cast<char*>(stored) + f.offset, kept, static_cast<size_t>(f.capacity) + 1);
  }
}

// True when a whole further record can be read from the stream's current position; nothing is read.
bool record_follows() {
  struct stat st;
  off_t here = ftello(working_copy_stream);
  if (here < 0 || fstat(fileno(working_copy_stream), &st) != 0) return false;
  return here + RECORD_SIZE <= st.st_size;
}

// The cursor record's version on disk, read before it is rewritten: it keeps the texts the working form
// cannot give back, and before the record's first edit it goes into the touched set. Without a version
// on disk, the commit merges the edit into the index's version instead.
void before_rewrite(FILE* stream, MessageRecord* stored) {
  MessageRecord on_disk;
  const bool read = ::pread(fileno(stream), &on_disk, RECORD_SIZE, cursor_offset) == RECORD_SIZE;
  if (read) keep_unconverted_texts(stored, on_disk);
  if (!is_touched(cursor_offset)) note_touched(cursor_offset, read ? on_disk : *stored, !read);
}
}  // namespace

bool read_next_record(MessageRecord* record) {
  off_t here = ftello(working_copy_stream);
  if (!record_follows() || fread(record, RECORD_SIZE, 1, working_copy_stream) != 1) {
    clearerr(working_copy_stream);
    if (here >= 0) fseeko(working_copy_stream, here, SEEK_SET);
    return false;
  }
  record_to_working(record);
  return true;
}

bool read_record_at(int64_t offset, MessageRecord* record) {
  if (fseeko(working_copy_stream, offset, SEEK_SET) != 0) return false;
  return read_next_record(record);
}

void rewrite_cursor_record(MessageRecord* record) {
  FILE* stream = working_copy_stream;
  int error = 0;
  if (fseeko(stream, cursor_offset, SEEK_SET) != 0) {
    error = errno;
  } else {
    record_to_stored(record);
    before_rewrite(stream, record);
    if (fwrite(record, RECORD_SIZE, 1, stream) != 1) error = errno;
    if (fflush(stream) != 0 && error == 0) error = errno;
    record_to_working(record);
  }
  if (error == 0) {
    if (failure_shown) redraw_message_rule();
    failure_shown = false;
    return;
  }
  failure_shown = true;
  msgline("Cannot write msg.tmp: %s", std::strerror(error));
  // Whatever the failed write left in the buffer is dropped, so the row shows the record as it is on disk.
  __fpurge(stream);
  clearerr(stream);
  if (!read_record_at(cursor_offset, record)) fseeko(stream, cursor_offset + RECORD_SIZE, SEEK_SET);
}
