// Tests of the build of the working copy: the copy, the count and its progress, the resume position and
// file, damaged indexes, and the failures that leave msg.kz alone. Each test works in a fresh directory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "index/working_copy.h"
#include "index/working_copy_file.h"
#include "tests/board.h"
#include "tests/file_faults.h"
#include "tests/index/read_seam.h"
#include "tests/plant_link.h"

namespace {
class Build : public ::testing::Test {
 protected:
  BoardDir board;
};

TEST_F(Build, HeaderOnly) {
  write_file("msg.kz", filler('H'));
  write_file("kzmsgedt.dat", "77\r\n");
  ASSERT_EQ(build(), 0);
  EXPECT_TRUE(exists("msg.tmp"));
  EXPECT_EQ(read_file("msg.tmp"), "");
  EXPECT_EQ(found.message_count, 0);
  EXPECT_EQ(found.resume_offset, 0);
  EXPECT_TRUE(counts.empty());
  EXPECT_EQ(headless_dump(), std::string(24, '\n'));
  EXPECT_EQ(read_file("kzmsgedt.dat"), "77\r\n");
}

TEST_F(Build, ProgressEveryTenthMessage) {
  const auto messages = numbered(25, 300);
  write_file("msg.kz", index_of(messages));
  ASSERT_EQ(build(), 0);
  EXPECT_EQ(counts, (std::vector<int64_t>{10, 20}));
  EXPECT_EQ(found.message_count, 25);
  EXPECT_EQ(headless_dump(), std::string(24, '\n'));  // the caller draws the count
  EXPECT_EQ(read_file("msg.tmp"), index_of(messages).substr(RECORD_SIZE));
  EXPECT_EQ(read_file("msg.tmp").size(), 6800u);
  EXPECT_EQ(read_file("kzmsgedt.dat"), "324\r\n");
  EXPECT_FALSE(exists("kzmsgedt.new"));
}

// Continuation records stay out of the copy and the count; a message whose continuation is missing or
// cut at the end stays out as well.
TEST_F(Build, ContinuedMessagesAndDamagedEnds) {
  const MessageRecord m1 = message(1), m2 = message(2, FLAG_CONTINUED), m3 = message(3);
  const Bytes whole = bytes_of(m1) + bytes_of(m2) + bytes_of(m3);
  const struct {
    const char* name;
    Bytes index;
    Bytes copy;
    int count;
  } cases[] = {
      {"continued", index_of({m1, m2, m3}), whole, 3},
      {"partial record", index_of({m1, m2, m3}) + Bytes(100, 'p'), whole, 3},
      // A continued message whose continuation record is not whole yet is not part of the index.
      {"continuation missing", index_of({m1, m3}) + bytes_of(m2), bytes_of(m1) + bytes_of(m3), 2},
      {"continuation cut", index_of({m1, m3}) + bytes_of(m2) + Bytes(5, 'c'), bytes_of(m1) + bytes_of(m3), 2},
      {"header cut", Bytes(100, 'H'), "", 0},
      {"empty file", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("msg.kz", c.index);
    ASSERT_EQ(build(), 0);
    EXPECT_EQ(read_file("msg.tmp"), c.copy);
    EXPECT_EQ(found.message_count, c.count);
    EXPECT_EQ(read_file("msg.kz"), c.index);
  }
}

// A message still being written when the build meets the end of the index, its continuation record (or
// the rest of a record cut short) arriving the moment the reader finds no more bytes: it is not yet part
// of the index, neither copied nor counted, and the next start lists it whole.
TEST_F(Build, MessageStillBeingWrittenIsLeftForTheNextStart) {
  // m2 and its continuation end where the reader's look-ahead for m2 ends, so the end is first met at m3.
  const MessageRecord m1 = message(1), m2 = message(2, FLAG_CONTINUED), m3 = message(3, FLAG_CONTINUED);
  const struct {
    const char* name;
    Bytes at_start, arriving;
  } cases[] = {
      {"continuation to come", index_of({m1, m2}) + bytes_of(m3), filler('Z')},
      {"continuation cut", index_of({m1, m2}) + bytes_of(m3) + Bytes(100, 'Z'), Bytes(172, 'Z')},
      {"message record cut", index_of({m1, m2}) + bytes_of(m3).substr(0, 100),
       bytes_of(m3).substr(100) + filler('Z')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("msg.kz", c.at_start);
    append_at_first_end("msg.kz", c.arriving);
    ASSERT_EQ(build(), 0) << index_error();
    EXPECT_TRUE(appended_at_end());
    EXPECT_EQ(read_file("msg.tmp"), bytes_of(m1) + bytes_of(m2));
    EXPECT_EQ(found.message_count, 2);
    EXPECT_EQ(read_file("kzmsgedt.dat"), "2\r\n");
    ASSERT_EQ(build(), 0) << index_error();
    EXPECT_EQ(read_file("msg.tmp"), bytes_of(m1) + bytes_of(m2) + bytes_of(m3));
    EXPECT_EQ(found.message_count, 3);
    EXPECT_EQ(read_file("msg.kz"), index_of({m1, m2}) + bytes_of(m3) + filler('Z'));
  }
}

std::vector<MessageRecord> with_numbers(std::initializer_list<uint16_t> numbers) {
  std::vector<MessageRecord> v;
  for (uint16_t n : numbers) v.push_back(message(n));
  return v;
}

TEST_F(Build, ResumePosition) {
  const struct {
    std::vector<MessageRecord> messages;
    const char* resume;  // null: no resume file
    int64_t offset;
    const char* written;
  } cases[] = {
      {with_numbers({5, 9, 12, 14}), "12\r\n", 544, "14\r\n"},
      {with_numbers({5, 9, 12, 14}), "13\r\n", 816, "14\r\n"},
      {with_numbers({5, 9, 12, 14}), "15\r\n", 0, "14\r\n"},
      {with_numbers({20, 5, 30}), "10\r\n", 0, "30\r\n"},
      {with_numbers({5, 9, 12, 14}), "0\r\n", 0, "14\r\n"},
      {with_numbers({5, 9, 12, 14}), "-3\r\n", 0, "14\r\n"},
      {with_numbers({5, 9, 12}), "-9\r\n", 0, "12\r\n"},
      // Past 32 bits the number is held at the limit, not cut to its low bits (which would give 9).
      {with_numbers({5, 9}), "4294967305\r\n", 0, "9\r\n"},
      {with_numbers({5, 9, 12, 14}), "", 0, "14\r\n"},
      {with_numbers({5, 9, 12, 14}), nullptr, 0, "14\r\n"},
      {with_numbers({5, 9, 12, 14}), "twelve\r\n", 0, "14\r\n"},
      {with_numbers({5, 9, 12, 14}), "+12\r\n", 544, "14\r\n"},
      {with_numbers({5, 9, 12, 14}), "  12\r\n", 544, "14\r\n"},
      {with_numbers({5, 9, 12, 14}), "\t12", 544, "14\r\n"},
      {with_numbers({5, 9, 12, 14}), "12\n", 544, "14\r\n"},
      {with_numbers({5, 9, 12, 14}), "12 and more\n13\n", 544, "14\r\n"},
      {with_numbers({5, 9, 12, 14}), "99999999999999999999\n", 0, "14\r\n"},
      // Only the first 39 characters of the line are read: 39 zeros, not 12.
      {with_numbers({5, 9, 12, 14}), "0000000000000000000000000000000000000000012\r\n", 0, "14\r\n"},
      {with_numbers({100, 32767, 32768, 65535}), "32768\r\n", 544, "65535\r\n"},
      {with_numbers({100, 40000, 65535}), "65535\r\n", 544, "65535\r\n"},
      {with_numbers({100, 40000, 65535}), "65536\r\n", 0, "65535\r\n"},
      {with_numbers({100, 40000, 50000}), "40000", 272, "50000\r\n"},
      {with_numbers({5, 9, 12, 14}), "9", 272, "14\r\n"},  // one byte, no line end
      // Without a number no message qualifies, 65535 included.
      {with_numbers({100, 40000, 65535}), nullptr, 0, "65535\r\n"},
      {with_numbers({100, 40000, 65535}), "none\r\n", 0, "65535\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resume ? c.resume : "(no resume file)");
    std::remove("kzmsgedt.dat");
    if (c.resume) write_file("kzmsgedt.dat", c.resume);
    write_file("msg.kz", index_of(c.messages));
    ASSERT_EQ(build(), 0);
    EXPECT_EQ(found.resume_offset, c.offset);
    EXPECT_EQ(read_file("kzmsgedt.dat"), c.written);
  }
}

// A resume file whose read fails holds no number, however much of it was read before the failure (the 9
// of 93 would open the list on message 9): the list opens on the first message, and the file is
// rewritten all the same.
TEST_F(Build, ResumeFileThatCannotBeReadHoldsNoNumber) {
  for (size_t read_before : {0, 1, 3}) {
    SCOPED_TRACE(read_before);
    write_file("kzmsgedt.dat", "93\r\n");
    write_file("msg.kz", index_of(with_numbers({5, 9, 12, 14})));
    fail_reads_of("kzmsgedt.dat", read_before, EIO);
    ASSERT_EQ(build(), 0) << index_error();
    stop_failing_reads();
    EXPECT_EQ(found.resume_offset, 0);
    EXPECT_EQ(read_file("kzmsgedt.dat"), "14\r\n");
  }
}

// A resume number written by one run is found again by the next, 32768 and above included.
TEST_F(Build, ResumeNumberRoundTrip) {
  for (uint16_t last : {1, 32767, 32768, 65535}) {
    write_file("msg.kz", index_of(with_numbers({1, last})));
    ASSERT_EQ(build(), 0);
    ASSERT_EQ(build(), 0);
    EXPECT_EQ(found.resume_offset, last == 1 ? 0 : 272) << last;
  }
}

TEST_F(Build, MissingIndex) {
  write_file("kzmsgedt.dat", "5\r\n");
  EXPECT_EQ(check_index(), -1);
  EXPECT_STREQ(index_error(),
               "cannot open msg.kz: No such file or directory. Start the editor in the bulletin board's "
               "directory.");
  EXPECT_EQ(build(), -1);
  EXPECT_FALSE(exists("msg.tmp"));
  EXPECT_FALSE(exists("msg.kz"));
  EXPECT_EQ(read_file("kzmsgedt.dat"), "5\r\n");
  // Neither a directory nor a pipe of that name is an index, and the pipe is not waited on.
  std::filesystem::create_directory("msg.kz");
  EXPECT_EQ(check_index(), -1);
  EXPECT_STREQ(
      index_error(),
      "cannot open msg.kz: Is a directory.");
  std::filesystem::remove("msg.kz");
  ASSERT_EQ(::mkfifo("msg.kz", 0600), 0);
  EXPECT_EQ(check_index(), -1);
  EXPECT_STREQ(index_error(),
               "cannot open msg.kz: not a regular file.");
  EXPECT_EQ(build(), -1);
  EXPECT_FALSE(exists("msg.tmp"));
  std::filesystem::remove("msg.kz");
  ASSERT_EQ(::symlink("/dev/null", "msg.kz"), 0);
  EXPECT_EQ(check_index(), -1);
  EXPECT_STREQ(index_error(),
               "cannot open msg.kz: not a regular file.");
}

// Where no build made a working copy (it failed: no msg.kz) there is none for the list to open, and the
// reason says so.
TEST_F(Build, NoWorkingCopyToOpenWithoutABuild) {
  release_working_copy();  // a run's start
  EXPECT_EQ(build(), -1);
  EXPECT_EQ(open_working_copy(), nullptr);
  EXPECT_STREQ(index_error(), "cannot open msg.tmp: No such file or directory. The index msg.kz is unchanged.");
}

// The build hands its working copy over, and a failed build none; closing the copy lets go of its files,
// which stay on the disk as they are.
TEST_F(Build, HandsItsCopyOverAndCloseLetsGoOfIt) {
  write_file("msg.kz", index_of(numbered(3)));
  ASSERT_EQ(build(), 0) << index_error();
  ASSERT_NE(found.copy, nullptr);
  MessageRecord r;
  EXPECT_EQ(read_working_record(found.copy, 0, &r), 1);
  const Bytes copy = read_file("msg.tmp");
  close_working_copy(found.copy);
  EXPECT_EQ(read_working_record(found.copy, 0, &r), 0);
  EXPECT_EQ(open_working_copy(), nullptr);
  EXPECT_EQ(read_file("msg.tmp"), copy);
  EXPECT_TRUE(exists("msg.img"));
  std::filesystem::remove("msg.kz");
  EXPECT_EQ(build(), -1);
  EXPECT_EQ(found.copy, nullptr);
}

// An index too large for the memory the outline of its messages needs: the build says so and fails, and
// leaves no msg.tmp or msg.img behind.
TEST_F(Build, IndexTooLargeForMemory) {
  write_file("msg.kz", index_of(numbered(3)));
  ASSERT_EQ(::truncate("msg.kz", (INT64_C(1) << 32) * RECORD_SIZE + RECORD_SIZE), 0);  // sparse
  write_file("kzmsgedt.dat", "2\r\n");
  EXPECT_EQ(build(), -1);
  EXPECT_STREQ(index_error(), "msg.kz is too large for the memory left to the editor. The index is unchanged.");
  EXPECT_FALSE(exists("msg.tmp"));
  EXPECT_FALSE(exists("msg.img"));
  EXPECT_EQ(read_file("kzmsgedt.dat"), "2\r\n");
}

// A file the build cannot write: msg.kz stays, no half-written file is left, the text says what failed.
void expect_clean_failure(const Bytes& index, const char* resume, const char* text) {
  ASSERT_EQ(build(), -1);
  EXPECT_NE(std::string(index_error()).find(text), std::string::npos) << index_error();
  EXPECT_EQ(read_file("msg.kz"), index);
  EXPECT_EQ(read_file("kzmsgedt.dat"), resume);
  EXPECT_FALSE(std::filesystem::is_regular_file("kzmsgedt.new"));
}

TEST_F(Build, UnwritableFiles) {
  const Bytes index = index_of(numbered(3));
  write_file("msg.kz", index);
  write_file("kzmsgedt.dat", "2\r\n");
  for (const char* name : {"msg.tmp", "msg.img"}) {
    SCOPED_TRACE(name);
    std::filesystem::create_directories(std::string(name) + "/x");
    expect_clean_failure(index, "2\r\n", (std::string("cannot write ") + name + ": Is a directory").c_str());
    std::filesystem::remove_all(name);
    EXPECT_FALSE(exists("msg.tmp"));
    EXPECT_FALSE(exists("msg.img"));
  }
}

// A resume file that cannot be rewritten stops nothing: the build goes on, the old resume file stays as
// it was, and the build says why for the message line.
TEST_F(Build, ResumeFileThatCannotBeRewrittenStopsNothing) {
  const Bytes index = index_of(numbered(3));
  const struct {
    const char* name;
    std::function<void()> spoil;
    const char* why;
  } cases[] = {
      {"a stale kzmsgedt.new that cannot be removed", [] { std::filesystem::create_directories("kzmsgedt.new/x"); },
       "Is a directory"},
      {"a full disk",
       [] { inject_fault({.call = Call::pwrite, .nth = 1, .fault = Fault::error, .err = ENOSPC, .file = "kzmsgedt.new"}); },
       "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("msg.kz", index);
    write_file("kzmsgedt.dat", "2\r\n");
    c.spoil();
    ASSERT_EQ(build(), 0) << index_error();
    stop_faults();
    ASSERT_NE(resume_not_saved(), nullptr);
    EXPECT_STREQ(resume_not_saved(), c.why);
    EXPECT_EQ(found.message_count, 3);
    EXPECT_EQ(read_file("kzmsgedt.dat"), "2\r\n");
    EXPECT_FALSE(std::filesystem::is_regular_file("kzmsgedt.new"));
    std::filesystem::remove_all("kzmsgedt.new");
  }
  ASSERT_EQ(build(), 0);
  EXPECT_EQ(resume_not_saved(), nullptr);
}

// Links planted under the names the build creates are removed, never written through: their targets
// keep their bytes, and the start goes on.
TEST_F(Build, PlantedLinksAreNeverFollowed) {
  const Bytes index = index_of(numbered(3, 40));
  const struct {
    const char* name;
    bool hard;
  } cases[] = {
      {"msg.tmp", false}, {"msg.tmp", true}, {"kzmsgedt.new", false}, {"kzmsgedt.new", true},
      {"kzmsgedt.dat", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.hard ? " (hard link)" : " (symbolic link)"));
    std::remove("msg.tmp");
    std::remove("kzmsgedt.new");
    std::remove("kzmsgedt.dat");
    write_file("msg.kz", index);
    write_file("target", "precious\n");
    if (c.hard)
      ASSERT_EQ(::link("target", c.name), 0);
    else
      ASSERT_EQ(::symlink("target", c.name), 0);
    ASSERT_EQ(build(), 0) << index_error();
    EXPECT_EQ(read_file("target"), "precious\n");
    EXPECT_EQ(read_file("msg.tmp"), index.substr(RECORD_SIZE));
    EXPECT_EQ(read_file("kzmsgedt.dat"), "42\r\n");
    EXPECT_FALSE(std::filesystem::is_symlink("msg.tmp"));
    EXPECT_FALSE(exists("kzmsgedt.new"));
  }
}

// A link that appears in the moment between the removal and the creation is not written through either:
// the build stops with the reason, and the link's target keeps its bytes.
TEST_F(Build, LinkPlantedAfterTheRemovalIsNeverFollowed) {
  const Bytes index = index_of(numbered(3, 40));
  for (const char* name : {"msg.tmp", "msg.img", "kzmsgedt.new"}) {
    SCOPED_TRACE(name);
    write_file("msg.kz", index);
    write_file("target", "precious\n");
    plant_after_unlink = name;
    if (std::string(name) == "kzmsgedt.new") {
      // The resume file alone is not saved.
      EXPECT_EQ(build(), 0) << index_error();
      EXPECT_STREQ(resume_not_saved(), "File exists");
    } else {
      EXPECT_EQ(build(), -1);
      EXPECT_NE(std::string(index_error()).find("File exists"), std::string::npos) << index_error();
      EXPECT_FALSE(exists("msg.tmp") && !std::filesystem::is_symlink("msg.tmp"));
    }
    EXPECT_EQ(read_file("target"), "precious\n");
    std::remove(name);
  }
}

// A board copied from DOS: the index and the resume file exist only in capitals; both are used, and the
// resume file is rewritten under its own name. Where both spellings exist the lower-case one serves.
TEST_F(Build, DosNamedFilesAreUsed) {
  write_file("MSG.KZ", index_of(with_numbers({5, 9, 12})));
  write_file("KZMSGEDT.DAT", "9\r\n");
  ASSERT_EQ(check_index(), 0);
  EXPECT_STREQ(index_name(), "MSG.KZ");
  ASSERT_EQ(build(), 0) << index_error();
  EXPECT_EQ(found.resume_offset, 272);
  EXPECT_EQ(found.message_count, 3);
  EXPECT_EQ(read_file("KZMSGEDT.DAT"), "12\r\n");
  EXPECT_FALSE(exists("kzmsgedt.dat"));
  EXPECT_FALSE(exists("msg.kz"));

  write_file("msg.kz", index_of(with_numbers({1, 2})));
  write_file("kzmsgedt.dat", "2\r\n");
  ASSERT_EQ(build(), 0) << index_error();
  EXPECT_STREQ(index_name(), "msg.kz");
  EXPECT_EQ(found.message_count, 2);
  EXPECT_EQ(found.resume_offset, 272);
  EXPECT_EQ(read_file("KZMSGEDT.DAT"), "12\r\n");
}

// Writes an index of five messages under every spelling of msg.kz in other letter cases that is not
// taken.
void other_spellings() {
  constexpr size_t letters[] = {0, 1, 2, 4, 5};  // where "msg.kz" has a letter
  for (int bits = 1; bits < 32; ++bits) {
    std::string name = "msg.kz";
    for (int i = 0; i < 5; ++i)
      if (bits & (1 << i)) name[letters[i]] = static_cast<char>(std::toupper(name[letters[i]]));
    if (!exists(name.c_str())) write_file(name.c_str(), index_of(numbered(5)));
  }
}

// Among names that differ in letter case, the index is the normal file: under its own name when that is
// one, else the first other spelling in byte order, a symbolic link to a normal file counting as one.
// The index of three messages is the one chosen.
TEST_F(Build, IndexAmongOtherSpellings) {
  const struct {
    const char* name;
    std::function<void()> plant;  // beside MSG.KZ, an index of three messages
    const char* index;
  } cases[] = {
      {"a pipe named msg.kz", [] { ASSERT_EQ(::mkfifo("msg.kz", 0600), 0); }, "MSG.KZ"},
      {"a device named msg.kz", [] { ASSERT_EQ(::symlink("/dev/null", "msg.kz"), 0); }, "MSG.KZ"},
      // Every other spelling, so that the choice cannot follow the directory's order by luck.
      {"other spellings, none in lower case", other_spellings, "MSG.KZ"},
      {"other spellings but MSG.KZ",
       [] {
         std::rename("MSG.KZ", "MSG.Kz");
         other_spellings();
         std::remove("MSG.KZ");
       },
       "MSG.Kz"},
      {"a pipe before the normal file in byte order",
       [] {
         std::rename("MSG.KZ", "Msg.Kz");
         ASSERT_EQ(::mkfifo("MSG.KZ", 0600), 0);
       },
       "Msg.Kz"},
      {"a link spelled in another case",
       [] {
         std::filesystem::create_directory("store");
         std::rename("MSG.KZ", "store/board.idx");
         std::filesystem::create_symlink("store/board.idx", "MSG.KZ");
       },
       "MSG.KZ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator("."))
      std::filesystem::remove_all(entry.path());
    write_file("MSG.KZ", index_of(numbered(3)));
    c.plant();
    ASSERT_EQ(build(), 0) << index_error();
    EXPECT_STREQ(index_name(), c.index);
    EXPECT_EQ(found.message_count, 3);
  }
}

// Every file the build creates (the working copy, its before-images, the resume file) gets the index's
// permission bits, whatever the umask: never wider, and a group board stays a group board.
TEST_F(Build, FilesItCreatesAreAsPrivateAsTheIndex) {
  const struct {
    mode_t index, mask, want;
  } cases[] = {{0600, 022, 0600}, {0660, 077, 0660}, {0644, 002, 0644}, {0640, 0, 0640}, {0755, 022, 0644}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.index << " with umask " << c.mask);
    write_file("msg.kz", index_of(numbered(2)));
    ASSERT_EQ(::chmod("msg.kz", c.index), 0);
    const mode_t old_mask = ::umask(c.mask);
    const int result = build();
    ::umask(old_mask);
    ASSERT_EQ(result, 0) << index_error();
    for (const char* name : {"msg.tmp", "msg.img", "kzmsgedt.dat"}) {
      struct stat st;
      ASSERT_EQ(::stat(name, &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.want) << name;
    }
  }
}

// Runs a check in a child process, as an ordinary user when this one is root; true when it held.
bool holds_in_child(const std::function<bool()>& check) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
    std::_Exit(check() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the build in a child process as an ordinary user; true when it failed with the text given.
bool build_fails_in_child(const char* text) {
  return holds_in_child([&] { return build() == -1 && std::string(index_error()).find(text) == 0; });
}

// In a sticky directory shared by a group, another operator's kzmsgedt.dat cannot be replaced: the start
// goes on all the same.
TEST_F(Build, AnotherOperatorsResumeFileStopsNothing) {
  write_file("msg.kz", index_of(numbered(3)));
  write_file("kzmsgedt.dat", "2\r\n");
  ASSERT_EQ(::chmod("msg.kz", 0666), 0);
  ASSERT_EQ(::chmod(".", 01777), 0);
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user";
  EXPECT_TRUE(holds_in_child([] {
    return build() == 0 && resume_not_saved() != nullptr &&
           std::string(resume_not_saved()) == "Operation not permitted" && found.message_count == 3;
  }));
  EXPECT_EQ(read_file("kzmsgedt.dat"), "2\r\n");
}

// An index the user may read but not write, in a directory the user may write: refused by the check
// before the screen is taken over, as the commit could not write it; one the user may write passes.
TEST_F(Build, IndexThatCannotBeWrittenIsRefusedAtTheStart) {
  write_file("msg.kz", index_of(numbered(3)));
  ASSERT_EQ(::chmod(".", 0777), 0);
  ASSERT_EQ(::chmod("msg.kz", 0444), 0);
  EXPECT_TRUE(holds_in_child([] {
    return check_index() == -1 &&
           std::string(index_error()) ==
               "cannot open msg.kz for update: Permission denied. No change could be made permanent in it, so "
               "the editor does not start.";
  }));
  ASSERT_EQ(::chmod("msg.kz", 0666), 0);
  EXPECT_TRUE(holds_in_child([] { return check_index() == 0; }));
  EXPECT_FALSE(exists("msg.tmp"));
  EXPECT_FALSE(exists("kzmsgedt.dat"));
}

TEST_F(Build, ReadOnlyDirectory) {
  const Bytes index = index_of(numbered(3));
  write_file("msg.kz", index);
  write_file("kzmsgedt.dat", "2\r\n");
  ASSERT_EQ(::chmod("msg.kz", 0644), 0);
  ASSERT_EQ(::chmod(".", 0555), 0);
  EXPECT_TRUE(build_fails_in_child("cannot write msg.tmp: Permission denied"));
  EXPECT_EQ(read_file("msg.kz"), index);
  EXPECT_EQ(read_file("kzmsgedt.dat"), "2\r\n");
  EXPECT_FALSE(exists("msg.tmp"));
}

// A full disk, stood in for by a file-size limit in a child: the write fails, nothing is left behind.
TEST_F(Build, FullDisk) {
  const Bytes index = index_of(numbered(300));
  write_file("msg.kz", index);
  write_file("kzmsgedt.dat", "2\r\n");
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{RECORD_SIZE * 10, RECORD_SIZE * 10};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const bool failed = build() == -1 &&
                        std::string(index_error()).find("cannot write msg.tmp: File too large") == 0;
    std::_Exit(failed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file("msg.kz"), index);
  EXPECT_EQ(read_file("kzmsgedt.dat"), "2\r\n");
  EXPECT_FALSE(exists("msg.tmp"));
}

// The generator gives the same bytes for a seed, and its board builds; it refuses more messages than
// there are 16-bit numbers.
TEST_F(Build, SampleBoard) {
  const std::string tool = KZ_BINARY_DIR "/sample-board";
  // A cross build's generator runs through the build's emulator (KZ_EMULATOR, empty in a native build).
  const std::string emulator = KZ_EMULATOR;
  auto run = [&](const char* dir, const char* seed, const char* messages = "120") {
    std::vector<const char*> argv{tool.c_str(), dir, "--messages", messages, "--seed", seed, nullptr};
    if (!emulator.empty()) argv.insert(argv.begin(), emulator.c_str());
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execv(argv[0], const_cast<char* const*>(argv.data()));
      std::_Exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(run("a", "5"), 0);
  ASSERT_EQ(run("b", "5"), 0);
  ASSERT_EQ(run("c", "6"), 0);
  EXPECT_EQ(read_file("a/msg.kz"), read_file("b/msg.kz"));
  EXPECT_NE(read_file("a/msg.kz"), read_file("c/msg.kz"));
  EXPECT_EQ(run("d", "5", "65536"), 2);
  EXPECT_FALSE(exists("d/msg.kz"));
  std::filesystem::current_path("a");
  ASSERT_EQ(build(), 0);
  EXPECT_EQ(found.message_count, 120);
  const Bytes copy = read_file("msg.tmp");
  ASSERT_EQ(copy.size(), 120u * RECORD_SIZE);
  int continued = 0, held = 0, killed = 0, high_bytes = 0, previous = 0;
  for (size_t at = 0; at < copy.size(); at += RECORD_SIZE) {
    MessageRecord r;
    std::memcpy(&r, copy.data() + at, RECORD_SIZE);
    EXPECT_GT(r.number, previous);  // a number, and a body file, of its own
    previous = r.number;
    continued += (r.flags & FLAG_CONTINUED) != 0;
    held += (r.flags & FLAG_HELD) != 0;
    killed += (r.flags & FLAG_KILLED) != 0;
    EXPECT_TRUE(r.type == 'B' || r.type == 'P' || r.type == 'T');
    const int year = stamp_to_time(+r.time_stamp).year;
    EXPECT_TRUE(year >= 1985 && year <= 2030) << year;
    const int call = static_cast<unsigned char>(r.from_call[0]);
    EXPECT_TRUE(call >= 4 && call <= 6);
    const Bytes body = read_file(("msg/kz" + std::to_string(r.number) + ".msg").c_str());
    ASSERT_FALSE(body.empty()) << r.number;
    EXPECT_NE(body.find("\r\n"), std::string::npos);
    for (char ch : body) high_bytes += static_cast<unsigned char>(ch) >= 128;
  }
  EXPECT_GT(continued, 0);
  EXPECT_GT(held, 0);
  EXPECT_GT(killed, 0);
  EXPECT_GT(high_bytes, 0);
  std::filesystem::current_path(board.path());
}
}  // namespace
