// The working copy "msg.tmp" as main, the list and the command loop use it: a handle that the build gives
// (BuildResult::copy), the caller holds and hands on, and whose fields index/working_copy.cpp alone sees.
// Whole records at byte offsets, read and rewritten in place, each record's before-image kept before its
// first rewrite. The stored form throughout; the caller converts.
#pragma once
#include <cstdint>

#include "index/record.h"

// The run's working copy, open for update from the build or the recovery until the commit.
struct WorkingCopy;

// The working copy that the build made or the recovery took up, for a caller that did not keep the
// build's handle: null, with the reason in index_error(), when none is held.
WorkingCopy* open_working_copy();
// Closes the working copy's files (the sync worker stopped first) and forgets its touched records and
// outline; every file stays on the disk as it is. The handle holds nothing after it.
void close_working_copy(WorkingCopy* copy);
// Reads the record at offset: 1, 0 when no whole record stands there, -1 on a read error (errno set).
int read_working_record(WorkingCopy* copy, int64_t offset, MessageRecord* record);
// Rewrites the record at offset with the type and flags of edited, every other byte as the working copy
// holds it. Before the record's first rewrite its before-image is written to msg.img and synced; a
// record touched before costs no sync. 0, or -1 with errno set and *file the name of the file that
// failed; the record is then as it was.
int rewrite_working_record(WorkingCopy* copy, int64_t offset, const MessageRecord& edited, const char** file);
// Puts every record rewritten so far on the disk now, and with them msg.img's before-images of those
// records and the directory's names of both files (each already synced before the record's first
// rewrite, unless a recovery's rename is not yet). Synchronous. 0, or -1 with errno set, also where an
// earlier sync of msg.tmp failed, since the kernel may have let go of what it could not write then.
int sync_working_copy(WorkingCopy* copy);
// Starts the run's sync worker for the working copy: a thread that puts the rewritten records on the disk
// once the operator pauses (0.2 s without a rewrite) and at least twice a second during a burst, so that a
// power cut loses at most the last second's edits and no key waits for the disk. The program calls it once
// the list opens; whatever lets go of the working copy's files, or commits them, stops it first. Without
// it (the unit tests) the records reach the disk only through sync_working_copy and the commit. 0, or -1
// with errno set when no thread could be made.
int start_background_sync(WorkingCopy* copy);
// True when some touched record differs from its before-image in type, FLAG_HELD or FLAG_KILLED: the
// edits that an interrupted run leaves for the next start to offer.
bool working_copy_holds_edits(WorkingCopy* copy);
