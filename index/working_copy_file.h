// The run's working copy: "msg.tmp" created afresh for a run, or made afresh with an earlier session's
// edits and put in place of the old one, and held open from then on, so that every later use is of that
// very file whatever comes to stand under its name; and its before-images "msg.img" held beside it. Every
// file holding records gets the index's permission bits. Internal to index/ (and its tests).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <vector>

#include "index/before_images.h"
#include "index/record.h"

struct WorkingCopy {
  int fd = -1;                // msg.tmp
  ino_t ino = 0;              // its inode, which its entries in msg.img name
  int64_t size = 0;           // its length, which edits never change
  int images = -1;            // msg.img
  int64_t image_entries = 0;  // the entries msg.img holds: the next one goes behind them
  bool images_named = false;  // the directory was synced since msg.tmp and msg.img got their names
  std::map<int64_t, MessageRecord> touched;  // the touched records' before-images by offset (touched.h)
  std::vector<uint32_t> outline;  // each message's place in the index, in records (touched.h)
  dev_t index_dev = 0;            // the index the working copy was made from
  ino_t index_ino = 0;
};
extern WorkingCopy working_copy;

// The name of the file whose system call failed last in this file's functions.
const char* failed_file();
// Removes what stands under the working copy's names (msg.tmp, msg.img and the replacements of a
// recovery that did not end) and creates msg.tmp and msg.img afresh with the permission bits given, never
// through a link, and holds both. 0, or -1 with errno set.
int create_working_copy(mode_t mode);
// Takes over an existing msg.tmp without following a link: a normal file with one name only; with the
// entries for it of its msg.img (created empty where there is none). 0, or -1 with errno set (ELOOP for a
// link, EMLINK for a second name).
int adopt_working_copy();
// A working copy that is to replace msg.tmp once it is whole: created afresh as "msg.tmp.new" (a stale
// one removed first) beside whatever msg.tmp holds. Its descriptor (the working copy's own), or -1.
int create_replacement_working_copy(mode_t mode);
// Puts the replacement in place with its before-images: msg.img.new is written with the entries given
// (those of the old msg.tmp, then the replacement's) and renamed over msg.img, then msg.tmp.new over
// msg.tmp, each rename synced, so that at every moment msg.tmp finds its own entries. 0, or -1.
int install_replacement_working_copy(const std::vector<ImageEntry>& entries, mode_t mode);
// Removes the replacement's files after a failure and lets go of it; msg.tmp and msg.img stay as they
// were.
void discard_replacement_working_copy();
// Starts writing the working copy back to the disk and returns at once: the commit's sync of it then
// waits only for the records edited since.
void start_working_copy_write_back();
// Lets go of the working copy and forgets its touched records and outline; every file stays.
void release_working_copy();
// Removes msg.img, then msg.tmp, where their names still stand for the held files, and lets go of them.
void remove_working_copy();
