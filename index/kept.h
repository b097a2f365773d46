// The syncs behind every message that says the edits are kept, and the words of such a message: the
// working copy with its before-images, or the files an earlier run left, put on the disk first, so that
// what the message calls kept outlasts a power cut; where that fails, the words say so instead. Internal
// to index/.
#pragma once
#include <initializer_list>
#include <string>

struct WorkingCopy;

// The working copy on the disk: the sync worker stopped, then msg.tmp, msg.img and (where a name is
// not yet synced) the directory. 0, or -1 with errno set.
int keep_working_copy(WorkingCopy* copy);
// Files that an earlier run left, taken by name (each a normal file, never through a link), then the
// directory. A name under which nothing stands is no failure. 0, or -1 with errno set.
int keep_files(std::initializer_list<const char*> names);
// The files that hold an earlier run's edits, named by file: msg.cmt alone, or else msg.tmp with its
// msg.img, put on the disk by name (keep_files). 0, or -1 with errno set.
int keep_earlier_edits(const char* file);
// The end of the operator's text about edits kept in a file: on a keep that succeeded (err 0), "<edits>
// are kept in <file> and will be offered at the next start."; else "<edits> could not be put on the
// disk: <reason>; they are in <file>, and the next start offers them unless the power fails first."
std::string kept_words(const char* edits, const char* file, int err);
