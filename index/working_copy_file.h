// The run's working copy as the rest of index/ (and its tests) use it, through functions alone: "msg.tmp"
// created afresh for a run, or made afresh with an earlier session's edits and put in place of the old
// one, and held open from then on, so that every later use is of that very file whatever comes to stand
// under its name; its before-images "msg.img" held beside it; the index it was made from. Every file
// holding records gets the index's permission bits. The fields are index/working_copy.cpp's alone.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "index/before_images.h"
#include "index/index_io.h"
#include "index/record.h"
#include "index/working_copy.h"

constexpr const char* WORKING_COPY = "msg.tmp";

// The name of the file whose system call failed last in these functions.
const char* failed_file();
// Removes what stands under the working copy's names (msg.tmp, msg.img and the replacements of a
// recovery that did not end) and creates msg.tmp and msg.img afresh with the permission bits given, never
// through a link, and holds both. The handle, or null with errno set.
WorkingCopy* create_working_copy(mode_t mode);
// Takes over an existing msg.tmp without following a link: a normal file with one name only; with the
// entries for it of its msg.img (created empty where there is none). 0, or -1 with errno set (ELOOP for a
// link, EMLINK for a second name); open_working_copy() then gives its handle.
int adopt_working_copy();
// Opens a file that an interrupted session left (msg.tmp or msg.img), for reading: a normal file with one
// name. The descriptor, -2 when there is none of its own, or -1 on another failure (errno set).
int open_interrupted_file(const char* name, struct stat* st);
// Puts the msg.tmp and msg.img that an earlier run left on the disk, by name (see keep_files).
int keep_interrupted_copy();
// A working copy that is to replace msg.tmp once it is whole: created afresh as "msg.tmp.new" (a stale
// one removed first) beside whatever msg.tmp holds; the build fills it through the functions below. The
// handle, or null with errno set.
WorkingCopy* create_replacement_working_copy(mode_t mode);
// Puts the replacement in place with its before-images: msg.img.new is written with the entries given
// (those of the old msg.tmp, then the replacement's) and renamed over msg.img, then msg.tmp.new over
// msg.tmp, each rename synced, so that at every moment msg.tmp finds its own entries; the copy holds the
// replacement from then on. 0, or -1.
int install_replacement_working_copy(WorkingCopy* copy, const std::vector<ImageEntry>& entries, mode_t mode);
// Removes the replacement's files after a failure and lets go of it; msg.tmp and msg.img stay as they
// were.
void discard_replacement_working_copy(WorkingCopy* copy);
// Starts writing the working copy back to the disk and returns at once: the commit's sync of it then
// waits only for the records edited since.
void start_working_copy_write_back(WorkingCopy* copy);
// Lets go of whatever working copy the run holds (close_working_copy); every file stays.
void release_working_copy();
// Removes msg.img, then msg.tmp, where their names still stand for the held files, and lets go of them.
void remove_working_copy(WorkingCopy* copy);

// The build's filling: a writer of the records from the start of the replacement while one is made, else
// of msg.tmp, and that file's name for the words of a failure.
void start_working_copy_writer(WorkingCopy* copy, BlockWriter* writer);
const char* filled_file(const WorkingCopy* copy);
// The index the copy is made from, noted by the build; true when the file st describes is that index.
void note_index_identity(WorkingCopy* copy, const struct stat& index);
bool made_from(const WorkingCopy* copy, const struct stat& index);
// Every message is written: the copy's length is its outline's.
void note_copy_filled(WorkingCopy* copy);
// The replacement's records, read and written at a byte offset (read_record_at, write_record_at), and
// its inode (0, or -1 with errno set).
ssize_t read_replacement_record(WorkingCopy* copy, MessageRecord* record, int64_t offset);
bool write_replacement_record(WorkingCopy* copy, const MessageRecord& record, int64_t offset);
int replacement_inode(WorkingCopy* copy, ino_t* ino);

// Writes a before-image as msg.img's next entry and syncs it; the record is not noted as touched. False
// with errno set.
bool append_before_image(WorkingCopy* copy, int64_t offset, const MessageRecord& before);
// The copy whose files are held now, or null: for a caller that did not keep the build's handle (the
// tests), as open_working_copy() without the operator's text.
WorkingCopy* held_working_copy();
// True when the copy's files are held.
bool working_copy_held(const WorkingCopy* copy);
// The commit's reads and syncs: a touched record at its offset as read_record_at reads it; msg.tmp's data
// and msg.img's synced (fdatasync). 0, or -1 with errno set.
ssize_t read_touched_record(WorkingCopy* copy, MessageRecord* record, int64_t offset);
int sync_working_records(WorkingCopy* copy);
int sync_before_images(WorkingCopy* copy);
