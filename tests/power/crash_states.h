// The crash-state builder of the power-loss explorer: at a point of a recorded session, what the disk holds
// for sure and what may or may not have reached it, the states a power cut may leave, and each state
// written out as a board directory.
//
// The model of the file system, kept on the safe side:
// - a file's writes last once a sync of that file (fsync or fdatasync) follows them; any write after its
//   file's last sync may be lost, each one alone, and a lost write may also reach the disk in part, whole
//   512-byte sectors of it (its first ones or its last ones);
// - a write that never reached the disk leaves the file as long as the writes that did make it;
// - a name made, renamed or removed lasts once the directory is synced after it; of the directory's
//   changes since its last sync, the first ones may last and the rest be lost (a file system orders its
//   metadata), whatever became of the files' data; a file left with no name is gone;
// - what stood on the disk when the recording began lasts.
// A file keeps its inode through a power cut; the files written out get new ones, so the inodes that
// msg.img and msg.cmt hold are mapped to them.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/power/recorder.h"

// How a state loses what had not been synced:
// suffix: each file loses its last unsynced writes (one file at a time, the others keeping all or none);
// subset: one file keeps any subset of its unsynced writes (sampled where there are many);
// torn: one unsynced write reaches the disk in part, in whole sectors, the file's writes after it lost;
// directory: the directory's last changes since its sync are lost, the data kept or lost.
enum class Model { suffix, subset, torn, directory };
constexpr Model MODELS[] = {Model::suffix, Model::subset, Model::torn, Model::directory};
const char* model_name(Model model);

// At a point (the operations that reached the page cache before the power went): per file its writes
// (their places in the journal) before its last sync and after it, and the directory as its last sync
// left it with its changes since.
struct Pending {
  size_t point = 0;
  std::vector<std::vector<size_t>> synced, unsynced;
  std::map<std::string, int> names;
  std::vector<size_t> directory_ops;
};
Pending pending_at(const Journal& journal, size_t point);

struct CrashState {
  Model model;
  size_t directory_kept = 0;            // of the directory's changes since its sync, the first ones kept
  std::vector<std::vector<bool>> kept;  // per file, per unsynced write
  int torn_file = -1;                   // the file of the torn write, or -1
  size_t torn_write = 0;                // which of its unsynced writes
  size_t torn_from = 0, torn_to = 0;    // the bytes of that write that reached the disk
};
// The states at a point, each told once; subsets are sampled with the seed where a file has many writes.
std::vector<CrashState> crash_states(const Journal& journal, const Pending& pending, uint64_t seed);

// A file as a state leaves it: its number, its bytes, and the bytes the board's own writes alone give it
// (what the board wrote, with nothing of the editor's).
struct StateFile {
  int file;
  Bytes bytes;
  Bytes board_only;
};
std::map<std::string, StateFile> files_of(const Journal& journal, const Pending& pending, const CrashState& state);
// Writes the files into the current directory, the inodes that msg.img and msg.cmt hold mapped to theirs.
void write_state(const Journal& journal, const std::map<std::string, StateFile>& files);
