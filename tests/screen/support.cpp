// The shared test helpers: page and cursor helpers, the private working directory, and the forked-child
// runner whose exit handler writes the page and the library state to a report file.
#include "tests/screen/support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pc/video.h"

std::string repeat(int n, char ch) { return std::string(static_cast<size_t>(n), ch); }

std::pair<int, int> cursor_at() {
  int row, col;
  video_get_cursor(&row, &col);
  return {row + 1, col + 1};
}

void fill_rows(char ch, uint8_t base_attr) {
  const std::string text = repeat(VIDEO_COLS, ch);
  // The cast wraps the attribute modulo 256: with base_attr 0xF0, row 15 gets 0xFF and row 16 gets
  // 0x00.
  for (int row = 1; row <= VIDEO_ROWS; ++row)
    putcells(row, 1, VIDEO_COLS, text.c_str(), static_cast<uint8_t>(base_attr + row));
}

std::vector<std::string> page_rows() {
  std::vector<std::string> rows;
  for (int row = 1; row <= VIDEO_ROWS; ++row) rows.push_back(headless_row_text(row));
  return rows;
}

void TempCwd::touch(const char* name) const {
  FILE* f = std::fopen(name, "w");
  // A failed assertion returns from touch alone; the calling test carries on.
  ASSERT_NE(f, nullptr);
  std::fclose(f);
}

void TempCwd::remove(const char* name) const { ::unlink(name); }

namespace {
// Set only in the forked child, so the parent's copy stays -1.
int report_fd = -1;

void put(const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  // write may accept fewer bytes than asked, so the loop goes on from where it stopped. An error
  // ends it quietly and leaves a short report.
  while (n > 0) {
    ssize_t w = ::write(report_fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// The child's exit handler: the page, then the fixed-size state, then the console bytes.
void write_report() {
  put(video_page(), sizeof(VideoCell) * VIDEO_ROWS * VIDEO_COLS);
  int row, col;
  video_get_cursor(&row, &col);
  // The order here must match the fixed[0] to fixed[5] reads in run_in_child.
  const int fixed[6] = {row, col, headless_bells(), static_cast<int>(headless_keys_left()), pbuf_len,
                        attribute_flags};
  put(fixed, sizeof fixed);
  // The console bytes have no length field, so they must come last: the reader takes all that
  // remains.
  const std::string& console = headless_console_bytes();
  put(console.data(), console.size());
}

int temp_file(std::string& path) {
  // mkstemp overwrites the X's in place, so path ends up holding the real name for slurp and
  // unlink.
  path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/kz-child-XXXXXX";
  return mkstemp(path.data());
}

std::string slurp(const std::string& path) {
  std::string text;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}
}  // namespace

ChildRun run_in_child(const std::function<void()>& body) {
  ChildRun run;
  std::string out_path, report_path;
  int out_fd = temp_file(out_path);
  int rep_fd = temp_file(report_path);
  if (out_fd < 0 || rep_fd < 0) {
    ADD_FAILURE() << "mkstemp failed";
    return run;
  }
  // Text still buffered at the fork would be copied into the child and written a second time when
  // it exits.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, STDOUT_FILENO);
    report_fd = rep_fd;
    // Exit handlers run in reverse order of registration, so any that body registers run before
    // the report is written.
    std::atexit(write_report);
    body();
    // Exiting here runs write_report and keeps the child from returning into the parent's test
    // code.
    std::exit(100);
  }
  int wstatus = 0;
  // Both files are complete only once the child has ended.
  waitpid(pid, &wstatus, 0);
  close(out_fd);
  close(rep_fd);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  // slurp opens the file anew by name and so reads from the start, whatever offset out_fd shares
  // with the child.
  run.out = slurp(out_path);
  const std::string report = slurp(report_path);
  ::unlink(out_path.c_str());
  ::unlink(report_path.c_str());

  const size_t page_bytes = sizeof(VideoCell) * VIDEO_ROWS * VIDEO_COLS;
  int fixed[6];
  // With too short a report rows and attrs stay empty, so row() and row_attrs() throw; status and
  // out are still valid.
  if (report.size() < page_bytes + sizeof fixed) return run;
  run.reported = true;
  const auto* cells = reinterpret_cast<const VideoCell*>(report.data());
  for (int row = 0; row < VIDEO_ROWS; ++row) {
    std::string text;
    std::vector<uint8_t> attrs;
    for (int col = 0; col < VIDEO_COLS; ++col) {
      text += static_cast<char>(cells[row * VIDEO_COLS + col].ch);
      attrs.push_back(cells[row * VIDEO_COLS + col].attr);
    }
    run.rows.push_back(text);
    run.attrs.push_back(attrs);
  }
  // Copied rather than cast, since the offset after the page need not be aligned for int.
  std::memcpy(fixed, report.data() + page_bytes, sizeof fixed);
  run.cursor_row = fixed[0] + 1;
  run.cursor_col = fixed[1] + 1;
  run.bells = fixed[2];
  run.keys_left = static_cast<size_t>(fixed[3]);
  run.pbuf_len = fixed[4];
  run.attribute_flags = fixed[5];
  // When no console bytes were written the offset equals the report's size, and substr gives an
  // empty string.
  run.console = report.substr(page_bytes + sizeof fixed);
  return run;
}
