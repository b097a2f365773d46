// The record of the last commit, "msg.cmt": the identity and place of each message it changed, that
// message's operator fields before and after, and the index it wrote into (device and inode). Kept until
// the next start, which checks it against the index: a board that read the index before the commit and
// renamed its rewrite over it afterwards took those edits away. Internal to index/.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "index/matching.h"

constexpr const char* COMMIT_RECORD = "msg.cmt";

// The bytes of a record of a commit: the edits and the index written into, with the check of them all.
std::string commit_record_bytes(const std::vector<Edit>& edits, dev_t index_dev, ino_t index_ino);
// Writes msg.cmt afresh (a stale one removed first) with the permission bits given, and syncs it. False
// with errno set; no msg.cmt is left then.
bool write_commit_record(const std::vector<Edit>& edits, dev_t index_dev, ino_t index_ino, mode_t mode);
