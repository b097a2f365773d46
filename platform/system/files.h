// The board directory's names: whether a normal file or a directory stands under a name, the name under
// which an entry exists in any letter case, as boards copied from DOS spell them, and the sync of the
// directory itself. Knows nothing of message records; opens no file but the directory.
#pragma once
#include <string>

// True when path names a normal file (directories, devices and pipes do not count), or a directory.
bool is_regular_file(const std::string& path);
bool is_directory(const std::string& path);
// The entry of dir (empty: the current directory) whose name equals name without regard to ASCII case,
// the exact spelling first: a normal file, or a directory with want_dir. Empty when there is none.
std::string find_name_nocase(const std::string& dir, const std::string& name, bool want_dir);
// The name under which a normal file of the current directory exists: name itself, else its spelling in
// another letter case (MSG.KZ for msg.kz), else name itself.
std::string existing_name(const char* name);
// True when a normal file of that name, in any letter case, is in the current directory: the
// directory search of the PC, which finds names without regard to case.
bool file_exists(const char* name);
// Syncs the current directory to the disk, so that a deletion in it lasts. 0, or -1 with errno set.
int sync_current_directory();
