// The recorder of the power-loss explorer: stand-ins for the index's system calls (file_io) that do each
// call on the disk and note, in a journal, every operation that changes what a power cut may leave: the
// writes with their bytes and offsets, the syncs of a file and of the directory, and the names created,
// renamed and removed. The board's own writes go through it too, marked as the board's. Tests only.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using Bytes = std::string;

enum class OpKind { write, sync, create, rename, unlink, sync_directory };

struct Op {
  OpKind kind;
  int file = -1;             // write, sync, create: the file's number in the journal
  int64_t offset = 0;        // write
  Bytes bytes{};             // write
  std::string name{}, to{};  // create: name; rename: name to to; unlink: name
  bool board = false;        // a write of the board's, not the editor's
};

// A file the session saw: what it held when the recording started (empty for one created since) and its
// inode, which the working copy's files name.
struct JournalFile {
  Bytes at_start;
  ino_t ino = 0;
};

// A session's operations in the order they reached the page cache. Everything that stood on the disk when
// the recording started counts as synced.
struct Journal {
  std::vector<JournalFile> files;
  std::map<std::string, int> names_at_start;
  std::vector<Op> ops;
  dev_t dev = 0;
  bool unmodelled = false;  // a call the model does not know (a truncating open) was made
};

// Takes the current directory's files as they stand as the journal's start, and puts the stand-ins into
// file_io; every later operation of the index, and of the board through the functions below, is noted.
void start_recording(Journal* journal);
// Puts the system's calls back into file_io.
void stop_recording();
// How many operations the journal holds so far: a point of the session.
size_t recorded_ops();

// The board's writes, as another program on the same machine makes them, each synced (fsync) or left to
// the page cache: bytes written at an offset of a file, appended to it, or a new file of that name
// written, synced and renamed over it, the directory synced after.
void board_writes(const char* name, int64_t offset, const Bytes& bytes, bool synced);
void board_appends(const char* name, const Bytes& bytes, bool synced);
void board_replaces(const char* name, const Bytes& bytes);
