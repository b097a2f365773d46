// The viewer behind "LIST": the body text conversion, the case-blind path search that refuses to leave
// the board, the pager run by argument vector (stand-in pagers record what they were given), and the
// notice on the message line when nothing could be shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "browser/browser.h"
#include "platform/terminal/headless.h"
#include "platform/programs/viewer.h"
#include "screen/screen.h"
#include "tests/board.h"
#include "tests/plant_link.h"

namespace {
std::string padded(const std::string& text) { return text + std::string(80 - text.size(), ' '); }

TEST(ConvertBodyText, TurnsDosCodePage437IntoTerminalText) {
  const struct {
    const char* name;
    std::string body;
    const char* utf8;
    const char* ascii;
  } cases[] = {
      {"CRLF", "one\r\ntwo\r\n", "one\ntwo\n", "one\ntwo\n"},
      {"lone CR", "one\rtwo\r", "one\ntwo\n", "one\ntwo\n"},
      {"lone LF", "one\ntwo", "one\ntwo", "one\ntwo"},
      {"CR CR LF", "a\r\r\nb", "a\n\nb", "a\n\nb"},
      {"CRLF then a blank line", "a\r\n\nb", "a\n\nb", "a\n\nb"},
      {"tab and form feed", "a\tb\fc", "a\tb\fc", "a\tb\fc"},
      {"Ctrl+Z ends the text", "end\r\n\x1a" "after\r\n", "end\n", "end\n"},
      {"Ctrl+Z alone", "\x1a", "", ""},
      {"controls as glyphs", "\x01\x07\x1b", "\u263A\u2022\u2190", "*o<"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a b\u2302", "a b*"},
      {"accents", "caf\x82 \x81" "ber", "caf\u00E9 \u00FCber", "cafe uber"},
      {"box line", "\xc4\xc4\xb3", "\u2500\u2500\u2502", "--|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convert_body_text(c.body, true), c.utf8);
    EXPECT_EQ(convert_body_text(c.body, false), c.ascii);
  }
}

using ViewerTest = BoardTest;

TEST_F(ViewerTest, FindsPathsWithoutCaseAndNeverLeavesTheBoard) {
  ASSERT_EQ(mkdir("board", 0755), 0);
  ASSERT_EQ(chdir("board"), 0);
  ASSERT_EQ(mkdir("MSG", 0755), 0);
  write_file("MSG/KZ57.MSG", "x");
  write_file("MSG/kz58.msg", "x");
  ASSERT_EQ(mkdir("MSG/kz59.msg", 0755), 0);
  write_file("../outside.txt", "x");
  const struct {
    const char* path;
    const char* found;
  } cases[] = {
      {"msg/kz57.msg", "MSG/KZ57.MSG"},
      {"MSG/KZ57.MSG", "MSG/KZ57.MSG"},
      {"Msg/Kz58.Msg", "MSG/kz58.msg"},
      {"msg/kz60.msg", ""},
      {"msg/kz59.msg", ""},  // a directory is no body
      {"msg", ""},
      {"../outside.txt", ""},
      {"msg/../../outside.txt", ""},
      {"./msg/kz57.msg", ""},
      {"msg//kz57.msg", ""},
      {"msg/kz57.msg/", ""},
      {"/etc/passwd", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(find_path_nocase(c.path), c.found) << c.path;
}

// A board with a body in upper case and a bin directory of stand-in programs, which alone form PATH.
class PagerTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    const char* path = std::getenv("PATH");
    old_path = path ? path : "";
    old_locale = std::setlocale(LC_ALL, nullptr);
    ASSERT_EQ(mkdir("MSG", 0755), 0);
    write_file("MSG/KZ57.MSG", "caf\x82\r\n\xc4\xc4\r\n\x1a" "junk");
    ASSERT_EQ(mkdir("bin", 0755), 0);
    bin = dir + "/bin";
    setenv("PATH", bin.c_str(), 1);
    unsetenv("PAGER");
  }
  void TearDown() override {
    setenv("PATH", old_path.c_str(), 1);
    unsetenv("PAGER");
    std::setlocale(LC_ALL, old_locale.c_str());
    BoardTest::TearDown();
  }
  // A stand-in pager: writes its arguments, one a line, to NAME.args and copies its last one to NAME.text.
  void add_program(const std::string& name, const std::string& extra = "") {
    const std::string file = bin + "/" + name;
    write_file(file.c_str(), "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + dir + "/" + name +
                                 ".args\nfor a; do last=$a; done\n/bin/cat \"$last\" > " + dir + "/" +
                                 name + ".text\n" + extra);
    ASSERT_EQ(chmod(file.c_str(), 0755), 0);
  }
  std::string seen(const std::string& name) { return file_bytes((dir + "/" + name).c_str()); }

  std::string bin;

 private:
  std::string old_path;
  std::string old_locale;
};

TEST_F(PagerTest, PagerGetsItsWordsAndTheConvertedListFile) {
  add_program("viewer");
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  setenv("PAGER", (bin + "/viewer  -R\t--quiet").c_str(), 1);
  EXPECT_EQ(view_body_file("msg\\kz57.msg").outcome, VIEW_SHOWN);
  EXPECT_EQ(seen("viewer.args"), "-R\n--quiet\n_tmp.lst\n");
  EXPECT_EQ(seen("viewer.text"), "caf\u00E9\n\u2500\u2500\n");
  EXPECT_FALSE(path_exists("_tmp.lst"));  // the viewer's own, gone with the pager
  EXPECT_EQ(headless_keys_left(), 0u);
}

TEST_F(PagerTest, AsciiTerminalGetsStandIns) {
  add_program("viewer");
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  setenv("PAGER", "viewer", 1);
  EXPECT_EQ(view_body_file("msg\\kz57.msg").outcome, VIEW_SHOWN);
  EXPECT_EQ(seen("viewer.text"), "cafe\n--\n");
}

TEST_F(PagerTest, ShellSyntaxInPagerIsNeverRunThroughAShell) {
  add_program("less");
  setenv("PAGER", "cat; touch pwned", 1);
  EXPECT_EQ(view_body_file("msg\\kz57.msg").outcome, VIEW_SHOWN);
  EXPECT_FALSE(path_exists("pwned"));
  EXPECT_FALSE(path_exists((bin + "/pwned").c_str()));
  EXPECT_EQ(seen("less.args"), "_tmp.lst\n");  // the unrunnable PAGER gave way to less
}

TEST_F(PagerTest, FallsBackFromLessToMore) {
  add_program("more");
  EXPECT_EQ(view_body_file("msg\\kz57.msg").outcome, VIEW_SHOWN);
  EXPECT_EQ(seen("more.args"), "_tmp.lst\n");
}

// The search of PATH goes past what stands under the pager's name but cannot be run, as a shell's does:
// a file without execute permission, a directory, an entry that is no directory, one that is missing.
TEST_F(PagerTest, SearchOfPathGoesPastWhatCannotBeRun) {
  add_program("less");
  ASSERT_EQ(mkdir("first", 0755), 0);
  write_file("first/less", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(mkdir("dir", 0755), 0);
  ASSERT_EQ(mkdir("dir/less", 0755), 0);
  write_file("plain", "");
  for (const char* before : {"first", "dir", "plain", "missing"}) {
    SCOPED_TRACE(before);
    std::remove((dir + "/less.args").c_str());
    setenv("PATH", (dir + "/" + before + ":" + bin).c_str(), 1);
    EXPECT_EQ(view_body_file("msg\\kz57.msg").outcome, VIEW_SHOWN);
    EXPECT_EQ(seen("less.args"), "_tmp.lst\n");
  }
}

TEST_F(PagerTest, EditorIgnoresCtrlCWhileThePagerRunsAndThePagerDoesNot) {
  // The stand-in sends Ctrl+C and Ctrl+\ to the editor, then records its own ignored signals.
  add_program("viewer", "kill -INT $PPID\nkill -QUIT $PPID\n"
                        "grep '^SigIgn' /proc/$$/status > " + dir + "/viewer.sigign\n");
  setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
  setenv("PAGER", "viewer", 1);
  EXPECT_EQ(view_body_file("msg\\kz57.msg").outcome, VIEW_SHOWN);
  const std::string line = seen("viewer.sigign");
  ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
  const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGINT - 1)), 0u);
  EXPECT_EQ(ignored & (1ull << (SIGQUIT - 1)), 0u);
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  sigaction(SIGQUIT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// Whatever the editor blocks or ignores when it starts the pager, the pager starts with no signal
// blocked and the job-control and ending signals at their default action. The pager is sed, which
// copies its own signal lines, as a shell would clear its mask first.
TEST_F(PagerTest, PagerStartsWithNoSignalBlockedOrIgnored) {
  setenv("PAGER", ("/bin/sed -n /^Sig/w" + dir + "/viewer.signals /proc/self/status").c_str(), 1);
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGWINCH);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, &old_mask), 0);
  struct sigaction ignore {}, old_pipe{}, old_tstp{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigaction(SIGTSTP, &ignore, &old_tstp);
  const ViewOutcome outcome = view_body_file("msg\\kz57.msg").outcome;
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGTSTP, &old_tstp, nullptr);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  EXPECT_EQ(outcome, VIEW_SHOWN);
  const std::string lines = seen("viewer.signals");
  const auto mask_of = [&](const char* name) {
    const std::string::size_type at = lines.find(name);
    return at == std::string::npos ? ~0ull : std::stoull(lines.substr(at + 7), nullptr, 16);
  };
  EXPECT_EQ(mask_of("SigBlk:"), 0u) << lines;
  for (int sig : {SIGPIPE, SIGTSTP}) EXPECT_EQ(mask_of("SigIgn:") & (1ull << (sig - 1)), 0u) << lines;
}

TEST_F(PagerTest, PagerGetsNoDescriptorOfTheEditor) {
  write_file("msg.tmp", "working copy");
  FILE* copy = std::fopen("msg.tmp", "r+b");
  ASSERT_NE(copy, nullptr);
  const int high = dup2(fileno(copy), 200);  // above any descriptor the start of the pager opens
  ASSERT_EQ(high, 200);
  add_program("viewer", "/bin/ls -l /proc/$$/fd/ > " + dir + "/viewer.fds\n");
  setenv("PAGER", "viewer", 1);
  EXPECT_EQ(view_body_file("msg\\kz57.msg").outcome, VIEW_SHOWN);
  close(high);
  std::fclose(copy);
  const std::string fds = seen("viewer.fds");
  EXPECT_NE(fds.find("viewer.fds"), std::string::npos) << fds;  // the listing sees open files
  EXPECT_EQ(fds.find("msg.tmp"), std::string::npos) << fds;
}

TEST_F(PagerTest, NoPagerAtAllShowsANotice) {
  headless_push_key('x');
  const ViewResult viewed = view_body_file("msg\\kz57.msg");
  EXPECT_EQ(viewed.outcome, VIEW_NO_PAGER);
  show_view_notice(viewed);
  EXPECT_EQ(headless_row_text(23), padded("Cannot run a viewer (set PAGER).  Press any key."));
  EXPECT_EQ(headless_keys_left(), 0u);
}

TEST_F(PagerTest, MissingBodyShowsANoticeAndRunsNoPager) {
  add_program("less");
  headless_push_key('x');
  const ViewResult viewed = view_body_file("msg\\kz99.msg");
  EXPECT_EQ(viewed.outcome, VIEW_NO_TEXT);
  show_view_notice(viewed);
  EXPECT_EQ(headless_row_text(23), padded("No message text: msg/kz99.msg  Press any key."));
  EXPECT_EQ(headless_keys_left(), 0u);
  EXPECT_FALSE(path_exists((dir + "/less.args").c_str()));
  EXPECT_FALSE(path_exists("_tmp.lst"));
}

// The notice on the message line over the list: the reason in bright, "  Press any key." and the blanks
// to column 50 in the normal attribute, the cursor right of it while it waits; the rule beyond column 50
// and the key help on row 24 stay. A reason longer than 49 columns is cut there and leaves no room for
// the prompt.
TEST_F(ViewerTest, NoticeKeepsToTheMessageLine) {
  const std::string long_path = "msg/" + std::string(70, 'x') + ".msg";
  const struct {
    const char* name;
    ViewResult viewed;
    std::string shown;
    size_t bright;  // the reason's cells
  } cases[] = {
      {"no pager", {VIEW_NO_PAGER, ""}, "Cannot run a viewer (set PAGER).  Press any key.", 32},
      {"no text", {VIEW_NO_TEXT, "msg/kz65535.msg"}, "No message text: msg/kz65535.msg  Press any key.", 32},
      {"long path", {VIEW_NO_TEXT, long_path}, ("No message text: " + long_path).substr(0, 49), 49},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    headless_reset();
    draw_list_frame();
    const std::string key_help = headless_row_text(24), rule = headless_row_text(23);
    const std::vector<uint8_t> rule_attrs = headless_row_attrs(23);
    headless_push_key('x');
    show_view_notice(c.viewed);
    EXPECT_EQ(headless_row_text(23), c.shown + std::string(50 - c.shown.size(), ' ') + rule.substr(50));
    std::vector<uint8_t> attrs(rule_attrs);
    std::fill(attrs.begin(), attrs.begin() + 50, 0x07);
    std::fill(attrs.begin(), attrs.begin() + static_cast<long>(c.bright), 0x0F);
    EXPECT_EQ(headless_row_attrs(23), attrs);
    EXPECT_EQ(headless_row_text(24), key_help);
    EXPECT_EQ(getcursor(), 22 << 8 | static_cast<int>(c.shown.size()));
    attroff();
  }
}

// A link of either kind planted as the list file is removed, never written through: its target keeps
// its bytes and the pager gets a list file of its own.
TEST_F(PagerTest, ListFileIsNeverWrittenThroughALink) {
  add_program("less");
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    write_file("target", "keep");
    ASSERT_EQ(hard ? link("target", "_tmp.lst") : symlink("target", "_tmp.lst"), 0);
    EXPECT_EQ(view_body_file("msg\\kz57.msg").outcome, VIEW_SHOWN);
    EXPECT_EQ(file_bytes("target"), "keep");
    EXPECT_EQ(seen("less.text"), "caf\u00E9\n\u2500\u2500\n");
    std::remove("_tmp.lst");
  }
}

TEST_F(PagerTest, LinkPlantedAfterTheRemovalIsNeverFollowed) {
  add_program("less");
  write_file("target", "keep");
  plant_after_unlink = "_tmp.lst";
  EXPECT_EQ(write_list_file("MSG/KZ57.MSG", true), "Cannot write _tmp.lst: File exists");
  EXPECT_EQ(file_bytes("target"), "keep");
}

// A body that is no normal file when it is opened, a pipe above all, is refused at once, never waited on.
TEST_F(PagerTest, BodyThatIsNoNormalFileIsRefused) {
  ASSERT_EQ(mkfifo("MSG/KZ58.MSG", 0600), 0);
  EXPECT_EQ(write_list_file("MSG/KZ58.MSG", true), "Cannot read MSG/KZ58.MSG: not a normal file");
  EXPECT_EQ(write_list_file("MSG", true), "Cannot read MSG: not a normal file");
  EXPECT_FALSE(path_exists("_tmp.lst"));
}
}  // namespace
