// Tests of the commit: the question and its two answers, the merge with continuation records, records
// the board appended, damaged ends, refused indexes, the mode of the new index; the command processor's
// "ren" and the directory lock. Each test works in a fresh directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/command.h"
#include "platform/dirlock.h"
#include "tests/index/board.h"

// The two-digit counts that row 12, column 45 showed, in order; and work to do at a chosen count.
std::vector<std::string> ticks;
std::function<void(const std::string&)> at_count;
extern "C" void __wrap__Z13terminal_tickv() {
  const std::string shown = headless_row_text(12).substr(44, 3);
  if (std::isdigit(static_cast<unsigned char>(shown[0])) &&
      std::isdigit(static_cast<unsigned char>(shown[1])) && shown[2] == ' ' &&
      (ticks.empty() || ticks.back() != shown.substr(0, 2))) {
    ticks.push_back(shown.substr(0, 2));
    if (at_count) at_count(ticks.back());
  }
}

// The question row and its attributes as they stood when the answer was read.
std::string question_row;
std::vector<uint8_t> question_attrs;
extern "C" Keystroke __real__Z23terminal_read_keystrokev();
extern "C" Keystroke __wrap__Z23terminal_read_keystrokev() {
  question_row = headless_row_text(1);
  question_attrs = headless_row_attrs(1);
  return __real__Z23terminal_read_keystrokev();
}

namespace {
class Commit : public ::testing::Test {
 protected:
  void SetUp() override {
    ticks.clear();
    at_count = nullptr;
  }
  void TearDown() override { at_count = nullptr; }

  // Writes msg.kz and builds the working copy from it.
  void board_of(const Bytes& index) {
    write_file("msg.kz", index);
    ASSERT_EQ(build_working_copy(), 0);
    headless_reset();
  }
  // Rewrites the k-th record of msg.tmp through its working form, as the browser's edits do.
  void edit(int k, const std::function<void(MessageRecord*)>& change) {
    Bytes copy = read_file("msg.tmp");
    MessageRecord r;
    std::memcpy(&r, copy.data() + k * RECORD_SIZE, RECORD_SIZE);
    record_to_working(&r);
    change(&r);
    record_to_stored(&r);
    copy.replace(static_cast<size_t>(k) * RECORD_SIZE, RECORD_SIZE, bytes_of(r));
    write_file("msg.tmp", copy);
  }
  int answer(char key) {
    headless_push_key(static_cast<uint8_t>(key));
    return commit_changes();
  }
  // The commit ended cleanly: msg.kz holds index, neither msg.tmp nor msg.upd is left, the flags and the
  // screen are cleared.
  void expect_finished_with(const Bytes& index) {
    EXPECT_EQ(read_file("msg.kz"), index);
    EXPECT_FALSE(exists("msg.tmp"));
    EXPECT_FALSE(exists("msg.upd"));
    EXPECT_EQ(attribute_flags, 0);
    EXPECT_EQ(headless_dump(), std::string(24, '\n'));
  }
  BoardDir board;
};

TEST_F(Commit, QuestionInBrightOnAnEmptyScreen) {
  board_of(index_of(numbered(1)));
  setbright();
  const uint8_t bright = static_cast<uint8_t>(curattr());
  attroff();
  const uint8_t plain = headless_row_attrs(1)[30];
  ASSERT_EQ(answer('n'), 0);
  const std::string question = "Make changes permanent? ";
  EXPECT_EQ(question_row, question + std::string(80 - question.size(), ' '));
  EXPECT_EQ(std::vector<uint8_t>(question_attrs.begin(), question_attrs.begin() + 24),
            std::vector<uint8_t>(24, bright));
  EXPECT_EQ(question_attrs[24], plain);
  EXPECT_NE(bright, plain);
}

TEST_F(Commit, NoKeepsTheIndexAndDropsTheWorkingCopy) {
  for (char key : {'n', 'N'}) {
    const Bytes index = index_of(numbered(5));
    board_of(index);
    edit(2, [](MessageRecord* r) { r->flags ^= FLAG_HELD; });
    EXPECT_EQ(answer(key), 0);
    expect_finished_with(index);
  }
}

TEST_F(Commit, YesWithoutEditsGivesTheSameBytes) {
  for (char key : {'y', 'Y'}) {
    MessageRecord c = message(4, FLAG_CONTINUED | FLAG_KILLED);
    const Bytes index = index_of({message(1), message(2, 0xC201), message(3), c});
    board_of(index);
    EXPECT_EQ(answer(key), 0);
    expect_finished_with(index);
  }
}

// Holding one message changes its flags and the bytes after its shorter texts, nothing else.
TEST_F(Commit, OneHeldMessage) {
  const Bytes index = index_of(numbered(4));
  board_of(index);
  edit(1, [](MessageRecord* r) { r->flags ^= FLAG_HELD; });
  ASSERT_EQ(answer('y'), 0);
  MessageRecord expected = message(2);
  expected.flags ^= FLAG_HELD;
  for (char* field : {expected.to_call, expected.to_route, expected.from_call, expected.from_host,
                      expected.from_route, expected.subject})
    field[static_cast<unsigned char>(field[0]) + 1] = 0;  // every text but the full to_host
  Bytes want = index;
  want.replace(2 * RECORD_SIZE, RECORD_SIZE, bytes_of(expected));
  EXPECT_EQ(read_file("msg.kz"), want);
}

// Header and continuation records come from the old index, messages from the working copy.
TEST_F(Commit, ContinuationRecordsStayBehindTheirMessages) {
  const MessageRecord m1 = message(1), m2 = message(2, FLAG_CONTINUED), m3 = message(3);
  const Bytes index = filler('H') + bytes_of(m1) + bytes_of(m2) + filler('C') + bytes_of(m3);
  board_of(index);
  for (int k = 0; k < 3; ++k) edit(k, [](MessageRecord* r) { r->type = 'T'; });
  const Bytes edited = read_file("msg.tmp");
  ASSERT_EQ(answer('y'), 0);
  EXPECT_EQ(read_file("msg.kz"), filler('H') + edited.substr(0, 2 * RECORD_SIZE) + filler('C') +
                                     edited.substr(2 * RECORD_SIZE));
}

TEST_F(Commit, ScreenAndProgressCount) {
  board_of(index_of(numbered(25)));
  ticks.clear();
  std::string shown;
  at_count = [&](const std::string& count) {
    if (count == "10") shown = headless_dump();
  };
  ASSERT_EQ(answer('y'), 0);
  EXPECT_EQ(ticks, (std::vector<std::string>{"10", "20"}));
  // During the merge: the box from row 11 to 13, columns 30..49, its shadow, the text and the count.
  std::vector<std::string> lines;
  for (size_t at = 0, next; at <= shown.size(); at = next + 1) {
    next = shown.find('\n', at);
    if (next == std::string::npos) next = shown.size();
    lines.push_back(shown.substr(at, next - at));
  }
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[11].substr(29, 20), "\xB3 Updating --> 10  \xB3");
  EXPECT_EQ(lines[10].substr(0, 29), std::string(29, ' '));
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(attribute_flags, 0);
  EXPECT_EQ(headless_dump(), std::string(24, '\n'));
}

TEST_F(Commit, AppendedRecordsAndDamagedEndsAreKept) {
  const MessageRecord m1 = message(1), m2 = message(2), m3 = message(3, FLAG_CONTINUED);
  const struct {
    const char* name;
    Bytes index;
    Bytes added;  // appended after the build
  } cases[] = {
      {"appended records", index_of({m1, m2}),
       bytes_of(message(3)) + bytes_of(message(4, FLAG_CONTINUED)) + filler('c')},
      {"trailing partial record", index_of({m1, m2}) + Bytes(100, 'p'), ""},
      {"continuation missing", index_of({m1, m2}) + bytes_of(m3), ""},
      {"continuation cut", index_of({m1, m2}) + bytes_of(m3) + Bytes(9, 'c'), ""},
      {"appended after a partial record", index_of({m1, m2}) + Bytes(100, 'p'), bytes_of(message(3))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board_of(c.index);
    write_file("msg.kz", c.index + c.added);
    for (int k = 0; k < message_count; ++k) edit(k, [](MessageRecord* r) { r->type = 'P'; });
    const Bytes edited = read_file("msg.tmp");
    ASSERT_EQ(answer('y'), 0) << index_error();
    Bytes want = c.index + c.added;
    want.replace(RECORD_SIZE, 2 * RECORD_SIZE, edited.substr(0, 2 * RECORD_SIZE));
    if (message_count == 3) want.replace(3 * RECORD_SIZE, RECORD_SIZE, edited.substr(2 * RECORD_SIZE));
    EXPECT_EQ(read_file("msg.kz"), want);
    EXPECT_FALSE(exists("msg.tmp"));
  }
}

// Records the board appends while the merge runs are taken in before the rename.
TEST_F(Commit, RecordsAppendedDuringTheMergeAreKept) {
  const Bytes index = index_of(numbered(25));
  board_of(index);
  const Bytes added = bytes_of(message(26)) + bytes_of(message(27));
  at_count = [&](const std::string& count) {
    if (count != "20") return;
    FILE* kz = std::fopen("msg.kz", "ab");
    std::fwrite(added.data(), 1, added.size(), kz);
    std::fclose(kz);
  };
  ASSERT_EQ(answer('y'), 0) << index_error();
  EXPECT_EQ(read_file("msg.kz"), index + added);
}

// An index that no longer pairs with the working copy is left alone, and the edits stay in msg.tmp.
TEST_F(Commit, ChangedIndexIsRefused) {
  const Bytes original = index_of(numbered(4));
  const struct {
    const char* name;
    Bytes changed;
  } cases[] = {
      {"re-ordered", index_of({message(2), message(1), message(3), message(4)})},
      {"message removed", index_of({message(1), message(2), message(4)})},
      {"continued flag changed",
       index_of({message(1), message(2, FLAG_CONTINUED), message(3), message(4)})},
      {"cut short", original.substr(0, 3 * RECORD_SIZE + 5)},
      {"header only", filler('H')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board_of(original);
    edit(0, [](MessageRecord* r) { r->flags ^= FLAG_KILLED; });
    const Bytes edited = read_file("msg.tmp");
    write_file("msg.kz", c.changed);
    EXPECT_EQ(answer('y'), 1);
    EXPECT_STREQ(
        index_error(),
        "the changes were not made permanent: msg.kz was rewritten by another program while the "
        "editor ran; your edits are kept in msg.tmp.");
    EXPECT_EQ(read_file("msg.kz"), c.changed);
    EXPECT_EQ(read_file("msg.tmp"), edited);
    EXPECT_FALSE(exists("msg.upd"));
    EXPECT_EQ(attribute_flags, 0);
  }
}

// msg.kz replaced by another file while the merge runs: refused, the new file left as it is.
TEST_F(Commit, IndexReplacedDuringTheMergeIsRefused) {
  board_of(index_of(numbered(25)));
  const Bytes other = index_of(numbered(26));
  at_count = [&](const std::string& count) {
    if (count != "20") return;
    write_file("msg.kz.new", other);
    std::rename("msg.kz.new", "msg.kz");
  };
  EXPECT_EQ(answer('y'), 1);
  EXPECT_NE(std::string(index_error()).find("msg.kz was rewritten by another program"),
            std::string::npos);
  EXPECT_EQ(read_file("msg.kz"), other);
  EXPECT_TRUE(exists("msg.tmp"));
  EXPECT_FALSE(exists("msg.upd"));
}

TEST_F(Commit, FilesThatCannotBeUsed) {
  const Bytes index = index_of(numbered(3));
  const struct {
    const char* name;
    std::function<void()> spoil;
    const char* text;
  } cases[] = {
      {"index gone", [] { std::remove("msg.kz"); },
       "the changes were not made permanent: cannot open msg.kz: No such file or directory; msg.kz is "
       "unchanged and your edits are kept in msg.tmp."},
      {"working copy gone", [] { std::remove("msg.tmp"); },
       "the changes were not made permanent: cannot open msg.tmp: No such file or directory; msg.kz is "
       "unchanged."},
      {"msg.upd in the way", [] { std::filesystem::create_directories("msg.upd/x"); },
       "the changes were not made permanent: cannot remove the old msg.upd: Is a directory; msg.kz is "
       "unchanged and your edits are kept in msg.tmp."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board_of(index);
    c.spoil();
    const bool had_index = exists("msg.kz");
    EXPECT_EQ(answer('y'), 1);
    EXPECT_STREQ(index_error(), c.text);
    if (had_index) {
      EXPECT_EQ(read_file("msg.kz"), index);
    }
    std::filesystem::remove_all("msg.upd");
  }
}

TEST_F(Commit, NewIndexTakesTheModeOfTheOld) {
  for (mode_t mode : {0600, 0640, 0604, 0444, 0664}) {
    board_of(index_of(numbered(2)));
    ASSERT_EQ(::chmod("msg.kz", mode), 0);
    edit(0, [](MessageRecord* r) { r->flags ^= FLAG_HELD; });
    const mode_t old_mask = ::umask(077);
    ASSERT_EQ(answer('y'), 0) << index_error();
    ::umask(old_mask);
    struct stat st;
    ASSERT_EQ(::stat("msg.kz", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
  }
}

TEST_F(Commit, NewIndexKeepsTheOwnerWhereAllowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  board_of(index_of(numbered(2)));
  ASSERT_EQ(::chown("msg.kz", 65534, 65534), 0);
  ASSERT_EQ(answer('y'), 0) << index_error();
  struct stat st;
  ASSERT_EQ(::stat("msg.kz", &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
}

TEST(CommandProcessor, RenReplacesTheTarget) {
  BoardDir board;
  std::filesystem::create_directory("sub");
  const struct {
    const char* line;
    const char* from;
    const char* to;
  } cases[] = {
      {"ren msg.upd msg.kz", "msg.upd", "msg.kz"},
      {"REN  a.txt\tb.txt", "a.txt", "b.txt"},
      {"Ren sub/x sub/y\r\n", "sub/x", "sub/y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    write_file(c.from, "new");
    write_file(c.to, "old");
    ASSERT_EQ(run_command(c.line), 0);
    EXPECT_FALSE(exists(c.from));
    EXPECT_EQ(read_file(c.to), "new");
  }
}

TEST(CommandProcessor, RefusedLines) {
  BoardDir board;
  write_file("a", "a");
  const struct {
    const char* line;
    int err;
  } cases[] = {
      {"", EINVAL},          {"   ", EINVAL},        {"ren a", EINVAL},
      {"ren a b c", EINVAL}, {"rename a b", EINVAL}, {"copy a b", EINVAL},
      {"del a", EINVAL},     {"ren;rm a b", EINVAL}, {"ren missing b", ENOENT},
      {"list", EINVAL},      {"LIST a b", EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    errno = 0;
    EXPECT_EQ(run_command(c.line), -1);
    EXPECT_EQ(errno, c.err);
  }
  EXPECT_EQ(read_file("a"), "a");
  EXPECT_EQ(run_command(nullptr), -1);
}

// Runs a lock attempt in a child process and returns its result.
int lock_in_child(const char* dir) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (dir && ::chdir(dir) != 0) std::_Exit(99);
    std::_Exit(lock_board_directory() + 10);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) - 10 : -99;
}

TEST(DirectoryLock, SecondEditorIsTurnedAway) {
  BoardDir board;
  std::filesystem::create_directory("other");
  ASSERT_EQ(lock_board_directory(), 0);
  EXPECT_EQ(lock_in_child(nullptr), 1);
  EXPECT_EQ(lock_in_child("other"), 0);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"other"});  // the lock needs no file
  std::filesystem::current_path("other");
  ASSERT_EQ(lock_board_directory(), 0);  // moving on releases the first directory
  std::filesystem::current_path(board.path());
  EXPECT_EQ(lock_in_child(nullptr), 0);
}
}  // namespace
