// The record of the last commits, "msg.cmt": for each of the last two commits that changed something,
// the identity and place of each message it changed, that message's operator fields before and after,
// and the index it wrote into (device and inode). Kept until a start has offered its edits, and checked
// by every start against the index: a board that read the index before a commit and renamed its rewrite
// over it afterwards, even after the next start, took those edits away. Internal to index/.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "index/matching.h"

constexpr const char* COMMIT_RECORD = "msg.cmt";

// The bytes of a record of a commit: the edits and the index written into, with the check of them all.
std::string commit_record_bytes(const std::vector<Edit>& edits, dev_t index_dev, ino_t index_ino);
// True when the last undone_commit() found that the record has served: it found edits undone, which the
// start offers (the record has served whether they are applied again or not), or every index it names was
// replaced since and kept the edits, the rewrite that straddled a commit having landed.
bool commit_record_served();
// Writes msg.cmt afresh (the one there removed first, its last record kept in front of the new one) with
// the permission bits given, and syncs it. False
// with errno set; no msg.cmt is left then.
bool write_commit_record(const std::vector<Edit>& edits, dev_t index_dev, ino_t index_ino, mode_t mode);
