// The message viewer behind "LIST": finds a body file without regard to case, converts it from code page
// 437 into "_tmp.lst" in the terminal's encoding, and runs the operator's pager on it by argument vector.
// Never runs a shell and draws nothing: what became of a view goes back to the caller.
#include "platform/programs/viewer.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/pc/cp437.h"
#include "platform/system/files.h"
#include "platform/system/words.h"
#include "platform/terminal/clock.h"
#include "platform/terminal/terminal.h"

extern char** environ;

namespace {
constexpr const char* LIST_FILE = "_tmp.lst";
constexpr uint8_t CTRL_Z = 26;

// ---- Body text conversion ----

// Converts body bytes piece by piece; a CR at the end of one piece still pairs with an LF at the start
// of the next, and the first Ctrl+Z ends the text for good.
struct BodyConverter {
  bool utf8;
  bool after_cr = false;
  bool ended = false;

  void add(const char* bytes, size_t n, std::string& out) {
    for (size_t i = 0; i < n && !ended; ++i) add_byte(static_cast<uint8_t>(bytes[i]), out);
  }

  void add_byte(uint8_t c, std::string& out) {
    const bool pairs_with_cr = after_cr && c == '\n';
    after_cr = c == '\r';
    if (pairs_with_cr) return;  // the LF of a CRLF: its line end was written at the CR
    if (c == CTRL_Z) {
      ended = true;
    } else if (c == '\r' || c == '\n') {
      out += '\n';  // CRLF, a lone CR (the packet-radio line end) and a lone LF all end a line
    } else if (c == '\t' || c == '\f' || (c >= 32 && c < 127)) {
      out += static_cast<char>(c);
    } else if (utf8) {
      append_utf8(out, cp437_to_unicode(c));
    } else {
      out += cp437_ascii_standin(c);
    }
  }
};

std::string describe_error(const char* what, const std::string& name, int error) {
  return std::string(what) + name + ": " + std::strerror(error);
}

// ---- Files ----

// Opens a body file for reading without waiting on a pipe or device of that name, and reads it only
// when the open descriptor is a normal file. An empty result means *fd is open; otherwise the notice.
std::string open_body(const std::string& path, int* fd) {
  *fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (*fd < 0) return describe_error("Cannot read ", path, errno);
  struct stat st;
  std::string notice;
  if (fstat(*fd, &st) != 0)
    notice = describe_error("Cannot read ", path, errno);
  else if (!S_ISREG(st.st_mode))
    notice = "Cannot read " + path + ": not a normal file";
  if (!notice.empty()) {
    close(*fd);
    *fd = -1;
  }
  return notice;
}

// Creates the list file afresh: whatever stood under its name goes first, and nothing planted there
// in between (a link of any kind) is ever written through.
int create_list_file() {
  if (unlink(LIST_FILE) != 0 && errno != ENOENT) return -1;
  return open(LIST_FILE, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// ---- The pager ----

// How long a stop of the editor waits for the pager to stop first.
constexpr double STOP_WAITS_FOR_PAGER = 1.0;

// Waits for the pager to end. When the run is to end (an ending signal) the pager is asked to end too, so
// the editor does not wait on it. A stop (Ctrl+Z, which the whole job gets) stops the editor only once
// the pager has stopped and so given the terminal back as it found it, so that the shell's "Stopped"
// comes after that; a stop the pager does not follow within a second stops the editor alone.
bool wait_for_pager(pid_t pid) {
  bool asked_to_end = false;
  double stop_asked = -1;  // when a stop came that the editor has not followed yet
  for (;;) {
    if (!asked_to_end && terminal_quit_requested()) asked_to_end = kill(pid, SIGTERM) == 0;
    if (terminal_take_stop_request()) stop_asked = monotonic_seconds();
    int status;
    const pid_t got = waitpid(pid, &status, WUNTRACED | (stop_asked >= 0 ? WNOHANG : 0));
    if (got == pid && WIFSTOPPED(status)) {
      stop_asked = -1;
      terminal_stop_job();
    } else if (got == pid || (got < 0 && errno != EINTR)) {
      return true;
    } else if (got == 0 && monotonic_seconds() - stop_asked >= STOP_WAITS_FOR_PAGER) {
      stop_asked = -1;
      terminal_stop_job();
    } else if (got == 0) {
      const timespec slice{0, 10 * 1000 * 1000};
      nanosleep(&slice, nullptr);
    }
  }
}

// ---- Starting a program ----

// The signals the pager starts with at their default action, whatever the editor does with them.
constexpr int PAGER_DEFAULT_SIGNALS[] = {SIGINT,  SIGQUIT, SIGTERM,  SIGHUP,  SIGPIPE, SIGTSTP,
                                         SIGTTIN, SIGTTOU, SIGWINCH, SIGCHLD, SIGXFSZ};

// The paths that a program name stands for, in the order of the search: the name itself when it holds
// a slash, else the name in each directory of PATH (an empty entry is the current directory).
std::vector<std::string> program_paths(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return {name};
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/bin:/usr/bin";
  std::vector<std::string> paths;
  for (std::string::size_type start = 0;;) {
    const std::string::size_type colon = dirs.find(':', start);
    const std::string dir = dirs.substr(start, colon == std::string::npos ? colon : colon - start);
    paths.push_back((dir.empty() ? "." : dir) + "/" + name);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return paths;
}

// The forked child, up to its exec: only async-signal-safe calls. It sets the pager's dispositions and
// mask, keeps only the three standard descriptors and the report pipe (closed by the exec), and tries
// each path in turn as the search of PATH does. When none could be started it writes the errno into
// the pipe: a permission refused anywhere wins over a name found nowhere.
[[noreturn]] void exec_in_child(char* const* paths, size_t count, char* const* argv, int report) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig : PAGER_DEFAULT_SIGNALS) sigaction(sig, &dfl, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) {  // no handler of the editor runs in the child before the exec
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN && now.sa_handler != SIG_DFL)
      sigaction(sig, &dfl, nullptr);
  }
  if (report > STDERR_FILENO + 1) close_range(STDERR_FILENO + 1, static_cast<unsigned>(report) - 1, 0);
  close_range(static_cast<unsigned>(report) + 1, ~0u, 0);
  sigset_t empty;
  sigemptyset(&empty);
  sigprocmask(SIG_SETMASK, &empty, nullptr);
  int error = ENOENT;
  bool refused = false;
  for (size_t i = 0; i < count; ++i) {
    execve(paths[i], argv, environ);
    error = errno;
    if (error == EACCES) {
      refused = true;
    } else if (error != ENOENT && error != ENOTDIR && error != ELOOP && error != ENAMETOOLONG &&
               error != ESTALE && error != ENODEV && error != ETIMEDOUT) {
      break;  // the program is there but cannot run: the search ends, as a shell's does
    }
  }
  if (refused && (error == ENOENT || error == ENOTDIR)) error = EACCES;
  while (write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// Starts a program by argument vector (argv[0] searched in PATH) and returns its pid, or -1 when it could
// not be started. Whether the exec took is read from a close-on-exec pipe: the end of the pipe without a
// word means it did, whatever the C library or an emulator makes of a fork or vfork. Every signal is
// blocked around the fork, so that none reaches a handler of the editor in the child.
pid_t start_program(std::vector<char*>& argv) {
  std::vector<std::string> paths = program_paths(argv[0]);
  if (paths.empty()) return -1;
  std::vector<char*> path_ptrs;
  for (std::string& p : paths) path_ptrs.push_back(p.data());
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    exec_in_child(path_ptrs.data(), path_ptrs.size(), argv.data(), report[1]);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    return -1;
  }
  int error;
  ssize_t n;
  while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n == 0) return pid;
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return -1;
}

// Starts one pager with the list file as its last argument and waits for it. The child starts with
// default dispositions, an empty signal mask and only the three standard descriptors, so it cannot touch
// the working copy. False when it could not be started.
bool run_pager(std::vector<std::string> words) {
  words.push_back(LIST_FILE);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = start_program(argv);
  return pid > 0 && wait_for_pager(pid);
}

// Runs $PAGER, else less, else more (Ctrl+C and Ctrl+\ typed meanwhile are the pager's: the terminal,
// set aside, leaves them to it). False when none of them could be started.
bool run_some_pager() {
  const char* pager = std::getenv("PAGER");
  std::vector<std::string> words = split_words(pager ? pager : "");
  return (!words.empty() && run_pager(words)) || run_pager({"less"}) || run_pager({"more"});
}
}  // namespace

std::string convert_body_text(const std::string& body, bool utf8) {
  std::string out;
  BodyConverter converter{utf8};
  converter.add(body.data(), body.size(), out);
  return out;
}

std::string find_path_nocase(const std::string& path) {
  if (path.empty() || path[0] == '/') return {};
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  for (const std::string& part : parts)
    if (part.empty() || part == "." || part == "..") return {};
  std::string found;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string entry = find_name_nocase(found, parts[i], i + 1 < parts.size());
    if (entry.empty()) return {};
    found = found.empty() ? entry : found + "/" + entry;
  }
  return found;
}

std::string write_list_file(const std::string& body_path, bool utf8) {
  int in;
  const std::string unreadable = open_body(body_path, &in);
  if (!unreadable.empty()) return unreadable;
  const int out = create_list_file();
  if (out < 0) {
    const int error = errno;
    close(in);
    return describe_error("Cannot write ", LIST_FILE, error);
  }
  BodyConverter converter{utf8};
  std::string notice;
  char buffer[16384];
  std::string text;
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      notice = describe_error("Cannot read ", body_path, errno);
      break;
    }
    if (n == 0) break;
    text.clear();
    converter.add(buffer, static_cast<size_t>(n), text);
    for (size_t done = 0; done < text.size();) {
      const ssize_t w = write(out, text.data() + done, text.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        notice = describe_error("Cannot write ", LIST_FILE, errno);
        break;
      }
      done += static_cast<size_t>(w);
    }
    if (!notice.empty() || converter.ended) break;
  }
  close(in);
  if (close(out) != 0 && notice.empty()) notice = describe_error("Cannot write ", LIST_FILE, errno);
  return notice;
}

// Converts the body and runs the pager on it, leaving the list file behind.
static ViewResult show_body(const char* dos_path) {
  std::string path = dos_path ? dos_path : "";
  for (char& c : path)
    if (c == '\\') c = '/';
  const std::string body = find_path_nocase(path);
  if (body.empty()) return {VIEW_NO_TEXT, path};
  const std::string notice = write_list_file(body, locale_is_utf8());
  if (!notice.empty()) return {VIEW_NOT_CONVERTED, notice};
  terminal_leave();
  const bool ran = run_some_pager();
  terminal_enter();
  return {ran ? VIEW_SHOWN : VIEW_NO_PAGER, {}};
}

ViewResult view_body_file(const char* dos_path) {
  terminal_present();  // the screen is up to date while the body is converted and the pager starts
  const ViewResult viewed = show_body(dos_path);
  // The list file is the viewer's alone: it goes after every view, with one an interrupted run left.
  unlink(LIST_FILE);
  return viewed;
}
