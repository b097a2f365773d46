// The recorder's stand-ins: each does the system's call and, when it succeeds and changes what the disk
// may come to hold, notes it in the journal by the file it concerns (a descriptor's by the inode it was
// opened on, a directory's as the directory).
#include "tests/power/recorder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/system/file_io.h"

namespace {
constexpr int DIRECTORY = -2;
const FileIo& sys = file_io_of_the_system;
Journal* journal = nullptr;
std::map<int, int> file_of_fd;     // descriptor: file number, or DIRECTORY
std::map<ino_t, int> file_of_ino;  // the files alive now
bool by_board = false;
// A sync made off the calling thread is noted in its turn like any other call.
std::recursive_mutex noting;

void note(Op op) {
  if (!journal) return;
  op.board = by_board;
  journal->ops.push_back(std::move(op));
}

int new_file(ino_t ino, const Bytes& at_start) {
  journal->files.push_back(JournalFile{at_start, ino});
  const int n = static_cast<int>(journal->files.size()) - 1;
  file_of_ino[ino] = n;
  return n;
}

int r_open(const char* name, int flags, mode_t mode) {
  const std::lock_guard<std::recursive_mutex> lock(noting);
  if (!journal) return sys.open(name, flags, mode);
  struct stat st;
  const bool existed = ::lstat(name, &st) == 0;
  const int fd = sys.open(name, flags, mode);
  if (fd < 0 || ::fstat(fd, &st) != 0) return fd;
  if (S_ISDIR(st.st_mode)) {
    file_of_fd[fd] = DIRECTORY;
    return fd;
  }
  if (existed && (flags & O_TRUNC)) journal->unmodelled = true;
  if (!existed && (flags & O_CREAT)) {
    file_of_fd[fd] = new_file(st.st_ino, "");
    note(Op{.kind = OpKind::create, .file = file_of_fd[fd], .name = name});
  } else {
    const auto known = file_of_ino.find(st.st_ino);
    // Every file of the directory was taken at the start, and every one made since was seen made.
    if (known == file_of_ino.end()) journal->unmodelled = true;
    file_of_fd[fd] = known == file_of_ino.end() ? new_file(st.st_ino, "") : known->second;
  }
  return fd;
}

int r_close(int fd) {
  const std::lock_guard<std::recursive_mutex> lock(noting);
  file_of_fd.erase(fd);
  return sys.close(fd);
}

ssize_t noted_write(int fd, const void* bytes, ssize_t n, off_t at) {
  const auto f = file_of_fd.find(fd);
  if (n > 0 && f != file_of_fd.end() && f->second >= 0)
    note(Op{.kind = OpKind::write,
            .file = f->second,
            .offset = at,
            .bytes = Bytes(static_cast<const char*>(bytes), static_cast<size_t>(n))});
  return n;
}

ssize_t r_write(int fd, const void* bytes, size_t count) {
  const std::lock_guard<std::recursive_mutex> lock(noting);
  const ssize_t n = sys.write(fd, bytes, count);
  return n > 0 ? noted_write(fd, bytes, n, ::lseek(fd, 0, SEEK_CUR) - n) : n;
}

ssize_t r_pwrite(int fd, const void* bytes, size_t count, off_t at) {
  const std::lock_guard<std::recursive_mutex> lock(noting);
  return noted_write(fd, bytes, sys.pwrite(fd, bytes, count, at), at);
}

int noted_sync(int fd, int result) {
  const auto f = file_of_fd.find(fd);
  if (result == 0 && f != file_of_fd.end()) {
    if (f->second == DIRECTORY)
      note(Op{.kind = OpKind::sync_directory});
    else
      note(Op{.kind = OpKind::sync, .file = f->second});
  }
  return result;
}

int r_fsync(int fd) {
  const std::lock_guard<std::recursive_mutex> lock(noting);
  return noted_sync(fd, sys.fsync(fd));
}
int r_fdatasync(int fd) {
  const std::lock_guard<std::recursive_mutex> lock(noting);
  return noted_sync(fd, sys.fdatasync(fd));
}

// A file that a rename or an unlink takes a name from keeps its number: only the name moves or goes.
int r_rename(const char* from, const char* to) {
  const std::lock_guard<std::recursive_mutex> lock(noting);
  const int result = sys.rename(from, to);
  if (result == 0) note(Op{.kind = OpKind::rename, .name = from, .to = to});
  return result;
}

int r_unlink(const char* name) {
  const std::lock_guard<std::recursive_mutex> lock(noting);
  const int result = sys.unlink(name);
  if (result == 0) note(Op{.kind = OpKind::unlink, .name = name});
  return result;
}

Bytes whole_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a board's work with its writes marked as the board's.
template <typename Work>
void as_board(const Work& work) {
  by_board = true;
  work();
  by_board = false;
}
}  // namespace

void start_recording(Journal* j) {
  journal = j;
  *journal = Journal{};
  file_of_fd.clear();
  file_of_ino.clear();
  struct stat dir;
  ::stat(".", &dir);
  journal->dev = dir.st_dev;
  DIR* d = ::opendir(".");
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    struct stat st;
    if (::lstat(e->d_name, &st) == 0 && S_ISREG(st.st_mode))
      journal->names_at_start[e->d_name] = new_file(st.st_ino, whole_file(e->d_name));
  }
  if (d) ::closedir(d);
  file_io = file_io_of_the_system;
  file_io.open = r_open;
  file_io.close = r_close;
  file_io.write = r_write;
  file_io.pwrite = r_pwrite;
  file_io.fsync = r_fsync;
  file_io.fdatasync = r_fdatasync;
  file_io.rename = r_rename;
  file_io.unlink = r_unlink;
}

void stop_recording() {
  const std::lock_guard<std::recursive_mutex> lock(noting);
  file_io = file_io_of_the_system;
  journal = nullptr;
}

size_t recorded_ops() {
  const std::lock_guard<std::recursive_mutex> lock(noting);
  return journal ? journal->ops.size() : 0;
}

void board_writes(const char* name, int64_t offset, const Bytes& bytes, bool synced) {
  as_board([&] {
    const int fd = file_io.open(name, O_WRONLY | O_CLOEXEC, 0);
    if (fd < 0) return;
    (void)file_io.pwrite(fd, bytes.data(), bytes.size(), offset);
    if (synced) (void)file_io.fsync(fd);
    file_io.close(fd);
  });
}

void board_appends(const char* name, const Bytes& bytes, bool synced) {
  struct stat st;
  if (::stat(name, &st) == 0) board_writes(name, st.st_size, bytes, synced);
}

void board_replaces(const char* name, const Bytes& bytes) {
  const std::string fresh = std::string(name) + ".new";
  as_board([&] {
    const int fd = file_io.open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)file_io.pwrite(fd, bytes.data(), bytes.size(), 0);
    (void)file_io.fsync(fd);
    file_io.close(fd);
    (void)file_io.rename(fresh.c_str(), name);
    const int dir = file_io.open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    (void)file_io.fsync(dir);
    file_io.close(dir);
  });
}
