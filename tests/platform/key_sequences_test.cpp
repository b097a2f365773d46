// Tests of the keyboard decoder: the sequences that xterm, tmux, rxvt and the Linux console send for one
// key press, in normal and application keypad mode, each one keystroke, whether its bytes come in one
// burst or one by one within the delay; the cursor keys with Ctrl and Alt as the PC's own keys; Esc
// alone, Esc twice, Esc with a character or a sequence right behind it, and sequences cut short; the
// terminal's reports taken out wherever they fall; bytes that form no character; the room the reader
// must leave; the wait for the next byte on a slow line.
#include "platform/terminal/key_sequences.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace {
constexpr Keystroke ESC{27, 0x01}, ENTER{13, 0x1C}, NONE{0, 0}, SHIFT_TAB{0, 0x0F};
constexpr Keystroke UP{0, 0x48}, DOWN{0, 0x50}, LEFT{0, 0x4B}, RIGHT{0, 0x4D}, HOME{0, 0x47}, END{0, 0x4F},
    PGUP{0, 0x49}, PGDN{0, 0x51}, INSERT{0, 0x52}, DELETE{0, 0x53};
constexpr Keystroke F1{0, 0x3B}, F2{0, 0x3C}, F3{0, 0x3D}, F4{0, 0x3E}, F5{0, 0x3F}, F6{0, 0x40}, F7{0, 0x41},
    F8{0, 0x42}, F9{0, 0x43}, F10{0, 0x44}, F11{0, 0x85}, F12{0, 0x86};
// The cursor and editing keys with Ctrl and with Alt: keys of their own on the PC keyboard.
constexpr Keystroke CTRL_UP{0, 0x8D}, CTRL_DOWN{0, 0x91}, ALT_UP{0, 0x98}, ALT_DOWN{0, 0xA0},
    CTRL_LEFT{0, 0x73}, ALT_RIGHT{0, 0x9D}, CTRL_HOME{0, 0x77}, ALT_END{0, 0x9F}, CTRL_PGDN{0, 0x76}, ALT_PGUP{0, 0x99},
    CTRL_INSERT{0, 0x92};
constexpr Keystroke key(char c) { return {static_cast<uint8_t>(c), 0}; }

// What arrives for one or more key presses: bursts of characters with more than the delay between them
// (and after the last), and the keystrokes they must give.
struct SequenceCase {
  const char* name;
  std::vector<std::u32string> bursts;
  std::vector<Keystroke> expected;
};
void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.name; }

// One key press each: a single burst that gives a single keystroke at its last character.
const SequenceCase one_key_cases[] = {
    // xterm, normal cursor and keypad mode
    {"xterm Up", {U"\033[A"}, {UP}},
    {"xterm Down", {U"\033[B"}, {DOWN}},
    {"xterm Right", {U"\033[C"}, {RIGHT}},
    {"xterm Left", {U"\033[D"}, {LEFT}},
    {"xterm Home", {U"\033[H"}, {HOME}},
    {"xterm End", {U"\033[F"}, {END}},
    {"xterm PgUp", {U"\033[5~"}, {PGUP}},
    {"xterm PgDn", {U"\033[6~"}, {PGDN}},
    {"xterm Insert", {U"\033[2~"}, {INSERT}},
    {"xterm Delete", {U"\033[3~"}, {DELETE}},
    {"xterm F1", {U"\033OP"}, {F1}},
    {"xterm F2", {U"\033OQ"}, {F2}},
    {"xterm F3", {U"\033OR"}, {F3}},
    {"xterm F4", {U"\033OS"}, {F4}},
    {"xterm F5", {U"\033[15~"}, {F5}},
    {"xterm F6", {U"\033[17~"}, {F6}},
    {"xterm F7", {U"\033[18~"}, {F7}},
    {"xterm F8", {U"\033[19~"}, {F8}},
    {"xterm F9", {U"\033[20~"}, {F9}},
    {"xterm F10", {U"\033[21~"}, {F10}},
    {"xterm F11", {U"\033[23~"}, {F11}},
    {"xterm F12", {U"\033[24~"}, {F12}},
    {"xterm Ctrl+Up", {U"\033[1;5A"}, {CTRL_UP}},
    {"xterm Ctrl+Down", {U"\033[1;5B"}, {CTRL_DOWN}},
    {"xterm Alt+Up", {U"\033[1;3A"}, {ALT_UP}},
    {"xterm Alt+Down", {U"\033[1;3B"}, {ALT_DOWN}},
    {"xterm Ctrl+Alt+Down", {U"\033[1;7B"}, {ALT_DOWN}},
    {"xterm Meta+Up", {U"\033[1;9A"}, {ALT_UP}},
    {"xterm Shift+Up", {U"\033[1;2A"}, {UP}},
    {"xterm Ctrl+Left", {U"\033[1;5D"}, {CTRL_LEFT}},
    {"xterm Alt+Right", {U"\033[1;3C"}, {ALT_RIGHT}},
    {"xterm Ctrl+Home", {U"\033[1;5H"}, {CTRL_HOME}},
    {"xterm Alt+End", {U"\033[1;3F"}, {ALT_END}},
    {"xterm Alt+PgUp", {U"\033[5;3~"}, {ALT_PGUP}},
    {"xterm Ctrl+Insert", {U"\033[2;5~"}, {CTRL_INSERT}},
    {"xterm Ctrl+Delete", {U"\033[3;5~"}, {{0, 0x93}}},
    {"xterm Alt+Delete", {U"\033[3;3~"}, {{0, 0xA3}}},
    {"xterm Shift+Down", {U"\033[1;2B"}, {DOWN}},
    {"xterm Shift+End", {U"\033[1;2F"}, {END}},
    {"xterm Ctrl+PgDn", {U"\033[6;5~"}, {CTRL_PGDN}},
    {"xterm Ctrl+PgUp", {U"\033[5;5~"}, {{0, 0x84}}},
    {"xterm Shift+F1", {U"\033[1;2P"}, {{0, 0x54}}},
    {"xterm Ctrl+F5", {U"\033[15;5~"}, {{0, 0x62}}},
    {"xterm Alt+F10", {U"\033[21;3~"}, {{0, 0x71}}},
    {"xterm Shift+F12", {U"\033[24;2~"}, {{0, 0x88}}},
    {"xterm Shift+Tab", {U"\033[Z"}, {SHIFT_TAB}},
    {"xterm KP5 without Num Lock", {U"\033[E"}, {key('5')}},
    {"xterm KP9 in normal keypad mode", {U"9"}, {key('9')}},
    {"xterm KP+ in normal keypad mode", {U"+"}, {key('+')}},
    {"xterm KP Enter in normal keypad mode", {U"\r"}, {ENTER}},
    // xterm, application cursor and keypad mode (terminfo kcuu1.., ka1..kc3, kp*, kent)
    {"xterm app Up", {U"\033OA"}, {UP}},
    {"xterm app Down", {U"\033OB"}, {DOWN}},
    {"xterm app Right", {U"\033OC"}, {RIGHT}},
    {"xterm app Left", {U"\033OD"}, {LEFT}},
    {"xterm app Home", {U"\033OH"}, {HOME}},
    {"xterm app End", {U"\033OF"}, {END}},
    {"xterm app KP0", {U"\033Op"}, {key('0')}},
    {"xterm app KP1", {U"\033Oq"}, {key('1')}},
    {"xterm app KP2", {U"\033Or"}, {key('2')}},
    {"xterm app KP3", {U"\033Os"}, {key('3')}},
    {"xterm app KP4", {U"\033Ot"}, {key('4')}},
    {"xterm app KP5", {U"\033Ou"}, {key('5')}},
    {"xterm app KP6", {U"\033Ov"}, {key('6')}},
    {"xterm app KP7", {U"\033Ow"}, {key('7')}},
    {"xterm app KP8", {U"\033Ox"}, {key('8')}},
    {"xterm app KP9", {U"\033Oy"}, {key('9')}},
    {"xterm app KP*", {U"\033Oj"}, {key('*')}},
    {"xterm app KP+", {U"\033Ok"}, {key('+')}},
    {"xterm app KP,", {U"\033Ol"}, {key(',')}},
    {"xterm app KP-", {U"\033Om"}, {key('-')}},
    {"xterm app KP.", {U"\033On"}, {key('.')}},
    {"xterm app KP/", {U"\033Oo"}, {key('/')}},
    {"xterm app KP=", {U"\033OX"}, {key('=')}},
    {"xterm app KP Enter", {U"\033OM"}, {ENTER}},
    {"xterm app KP5 without Num Lock", {U"\033OE"}, {key('5')}},
    {"xterm app Ctrl+Up", {U"\033[1;5A"}, {CTRL_UP}},
    {"SS3 with a modifier, Ctrl+Down", {U"\033O5B"}, {CTRL_DOWN}},
    {"SS3 with a modifier, Shift+Down", {U"\033O2B"}, {DOWN}},
    // tmux (tmux-256color), as its send-keys writes them in both modes
    {"tmux Up", {U"\033[A"}, {UP}},
    {"tmux app Up", {U"\033OA"}, {UP}},
    {"tmux Home", {U"\033[1~"}, {HOME}},
    {"tmux End", {U"\033[4~"}, {END}},
    {"tmux Alt+Up", {U"\033[1;3A"}, {ALT_UP}},
    {"tmux Ctrl+Down", {U"\033[1;5B"}, {CTRL_DOWN}},
    {"tmux Shift+Up", {U"\033[1;2A"}, {UP}},
    {"tmux Alt+F1", {U"\033[1;3P"}, {{0, 0x68}}},
    {"tmux app KP9", {U"\033Oy"}, {key('9')}},
    {"tmux app KP/", {U"\033Oo"}, {key('/')}},
    {"tmux app KP Enter", {U"\033OM"}, {ENTER}},
    // Linux console; in application keypad mode it sends KP+ as the comma's sequence and KP-, KP*, KP/
    // as PF4, PF3, PF2: each stays one key without a function at every prompt
    {"linux F1", {U"\033[[A"}, {F1}},
    {"linux F2", {U"\033[[B"}, {F2}},
    {"linux F3", {U"\033[[C"}, {F3}},
    {"linux F4", {U"\033[[D"}, {F4}},
    {"linux F5", {U"\033[[E"}, {F5}},
    {"linux F6", {U"\033[17~"}, {F6}},
    {"linux F10", {U"\033[21~"}, {F10}},
    {"linux Home", {U"\033[1~"}, {HOME}},
    {"linux End", {U"\033[4~"}, {END}},
    {"linux PgDn", {U"\033[6~"}, {PGDN}},
    {"linux KP5 without Num Lock", {U"\033[G"}, {key('5')}},
    {"linux Shift+Tab", {U"\033[Z"}, {SHIFT_TAB}},
    {"linux Esc [ [ outside F1..F5", {U"\033[[Z"}, {NONE}},
    {"linux app Down", {U"\033OB"}, {DOWN}},
    {"linux app KP7", {U"\033Ow"}, {key('7')}},
    {"linux app KP0", {U"\033Op"}, {key('0')}},
    {"linux app KP.", {U"\033On"}, {key('.')}},
    {"linux app KP Enter", {U"\033OM"}, {ENTER}},
    {"linux app KP+", {U"\033Ol"}, {key(',')}},
    {"linux app KP-", {U"\033OS"}, {F4}},
    // rxvt
    {"rxvt F1", {U"\033[11~"}, {F1}},
    {"rxvt Home", {U"\033[7~"}, {HOME}},
    {"rxvt End", {U"\033[8~"}, {END}},
    {"rxvt Shift+Up", {U"\033[a"}, {UP}},
    {"rxvt Shift+Down", {U"\033[b"}, {DOWN}},
    {"rxvt Ctrl+Up", {U"\033Oa"}, {CTRL_UP}},
    {"rxvt Ctrl+Down", {U"\033Ob"}, {CTRL_DOWN}},
    // Complete sequences without a key: one keystroke without a function each
    {"bracketed paste start", {U"\033[200~"}, {NONE}},
    {"focus in", {U"\033[I"}, {NONE}},
    {"mouse report", {U"\033[<0;10;5M"}, {NONE}},
    {"device attributes report", {U"\033[?1;2c"}, {NONE}},
    {"sequence with an intermediate", {U"\033[1 q"}, {NONE}},
    {"CSI u key", {U"\033[121;5u"}, {NONE}},
    {"unknown tilde key", {U"\033[99~"}, {NONE}},
    {"unknown SS3 final", {U"\033O~"}, {NONE}},
    {"huge parameters", {U"\033[123456789012345678;99999999999999~"}, {NONE}},
    {"many parameters", {U"\033[1;2;3;4;5;6;7;8A"}, {UP}},
    // Plain characters
    {"letter", {U"h"}, {key('h')}},
    {"e acute", {U"é"}, {{130, 0}}},
    {"Backspace", {U"\x7f"}, {{8, 0x0E}}},
    {"Tab", {U"\t"}, {{9, 0x0F}}},
    {"Ctrl+A", {U"\x01"}, {key(1)}},
    {"a character outside code page 437", {U"€"}, {NONE}},
};

// Esc with what follows it, sequences cut short, and more than one key in a burst. There are no Alt keys:
// Esc and a character or a sequence, in one burst, are Esc and then that key (rxvt's Alt+Up among them).
const SequenceCase timing_cases[] = {
    {"Esc and Down in one burst", {U"\033\033[B"}, {ESC, DOWN}},
    {"Esc and app Up in one burst", {U"\033\033OA"}, {ESC, UP}},
    {"Esc and PgDn in one burst", {U"\033\033[6~"}, {ESC, PGDN}},
    {"Esc, Esc and Down in one burst", {U"\033\033\033[B"}, {ESC, ESC, DOWN}},
    {"Esc alone", {U"\033"}, {ESC}},
    {"two Escs in one burst", {U"\033\033"}, {ESC, ESC}},
    {"three Escs in one burst", {U"\033\033\033"}, {ESC, ESC, ESC}},
    {"Esc, then Esc after the delay", {U"\033", U"\033"}, {ESC, ESC}},
    {"Esc, then y after the delay", {U"\033", U"y"}, {ESC, key('y')}},
    {"Esc, then Up after the delay", {U"\033", U"\033[A"}, {ESC, UP}},
    {"Esc and y in one burst", {U"\033y"}, {ESC, key('y')}},
    {"Esc and n in one burst", {U"\033n"}, {ESC, key('n')}},
    {"Esc and Y in one burst", {U"\033Y"}, {ESC, key('Y')}},
    {"Esc and Enter in one burst", {U"\033\r"}, {ESC, ENTER}},
    {"Esc and e acute in one burst", {U"\033é"}, {ESC, {130, 0}}},
    {"Esc, y, Esc, n in one burst", {U"\033y\033n"}, {ESC, key('y'), ESC, key('n')}},
    {"two Escs and y in one burst", {U"\033\033y"}, {ESC, ESC, key('y')}},
    {"Esc and [ in one burst", {U"\033["}, {ESC, key('[')}},
    {"Esc and O in one burst", {U"\033O"}, {ESC, key('O')}},
    {"two Escs and O in one burst", {U"\033\033O"}, {ESC, ESC, key('O')}},
    {"sequence cut short by the delay", {U"\033[1;5"}, {NONE}},
    {"Linux F-key cut short", {U"\033[["}, {NONE}},
    {"sequence cut short by an Esc", {U"\033[1\033[B"}, {NONE, DOWN}},
    {"sequence cut short by Enter", {U"\033[2\r"}, {NONE, ENTER}},
    {"KP9 then n in one burst", {U"\033Oyn"}, {key('9'), key('n')}},
    {"Up, Down, Esc in one burst", {U"\033[A\033OB\033"}, {UP, DOWN, ESC}},
};

// The terminal's reports among the keys: each is taken out, never a key and never a keystroke without a
// function (a bell); one that answers a request due is counted, one that is not due is dropped alone.
// While an answer is due, an ESC with digits or ';' behind it is an answer that lost its '['.
struct AnswerCase {
  const char* name;
  int due;  // answers due before the first character
  std::vector<std::u32string> bursts;
  std::vector<Keystroke> expected;
  int answers;  // answers to requests taken out
};
const AnswerCase answer_cases[] = {
    {"position report alone", 1, {U"\033[24;80R"}, {}, 1},
    {"status report alone", 1, {U"\033[0n"}, {}, 1},
    {"position report with 4 and 5 digits", 1, {U"\033[1000;10000R"}, {}, 1},
    {"status report when none is due", 0, {U"\033[0n"}, {}, 0},
    {"position report when none is due", 0, {U"\033[24;80R"}, {}, 0},
    {"a report of trouble", 1, {U"\033[3n"}, {}, 1},
    {"a report of trouble when none is due", 0, {U"\033[3n"}, {}, 0},
    {"a private position report", 1, {U"\033[?25;1R"}, {}, 1},
    {"a position report with a page", 1, {U"\033[25;1;1R"}, {}, 1},
    {"a private status report", 0, {U"\033[?10n"}, {}, 0},
    {"a report without parameters", 0, {U"\033[R\033[n"}, {}, 0},
    {"8-bit position report", 1, {U"\x9b" U"25;1R"}, {}, 1},
    {"8-bit status report inside a key sequence", 1, {U"\033[1;2\x9b" U"0nB"}, {DOWN}, 1},
    {"Ctrl+F3, which reads as a report, when no answer is due", 0, {U"\033[1;5R"}, {}, 0},
    {"answer between two Downs", 1, {U"\033[B\033[5;1R\033[B"}, {DOWN, DOWN}, 1},
    {"answer inside a key sequence", 1, {U"\033[1;2\033[3;7RB"}, {DOWN}, 1},
    {"answer after the introducer of a key", 1, {U"\033[\033[0nA"}, {UP}, 1},
    {"answer inside an SS3 key", 1, {U"\033O\033[0nB"}, {DOWN}, 1},
    {"answer between Esc and y", 1, {U"\033\033[24;80Ry"}, {ESC, key('y')}, 1},
    {"answer after a delayed Esc, then y", 1, {U"\033", U"\033[24;80Ry"}, {ESC, key('y')}, 1},
    {"answer between two Escs", 1, {U"\033\033\033[0n\033"}, {ESC, ESC, ESC}, 1},
    {"two answers, then a key", 2, {U"\033[2;1R\033[0nh"}, {key('h')}, 2},
    {"one answer due, two position reports", 1, {U"\033[2;1R\033[2;1R"}, {}, 1},
    {"an answer of many reports, then Esc and n", 1,
     {U"\033[3n\033[?25;1R\033[25;1;1R\x9b" U"25;1R\033[0n\033n"}, {ESC, key('n')}, 1},
    {"Esc, [ and Enter are no answer", 1, {U"\033[\r"}, {ESC, key('['), ENTER}, 0},
    {"an answer that lost its [", 1, {U"\033" U"25;1R"}, {}, 1},
    {"a status report that lost its [", 1, {U"\033" U"0n"}, {}, 1},
    {"a position report of five characters that lost its [", 1, {U"\033" U"12;45R"}, {}, 1},
    {"a position report of sixteen characters that lost its [", 1, {U"\033" U"1234567;12345678R"}, {}, 1},
    {"a private marker after a digit is no report", 0, {U"\033[1?R"}, {NONE}, 0},
    {"an answer that lost its [ inside a key", 1, {U"\033[1;2\033" U"25;1RB"}, {DOWN}, 1},
    {"Esc and digits when no answer is due", 0, {U"\033" U"25;1R"},
     {ESC, key('2'), key('5'), key(';'), key('1'), key('R')}, 0},
    {"Esc and digits that make no answer", 1, {U"\033" U"25x"}, {ESC, key('2'), key('5'), key('x')}, 0},
    {"Esc and digits cut short by the delay", 1, {U"\033" U"2", U"5"}, {ESC, key('2'), key('5')}, 0},
    {"Esc and more digits than an answer holds", 1, {U"\033" U"12345678901234567R"},
     {ESC, key('1'), key('2'), key('3'), key('4'), key('5'), key('6'), key('7'), key('8'), key('9'), key('0'),
      key('1'), key('2'), key('3'), key('4'), key('5'), key('6'), key('7'), key('R')},
     0},
    {"Esc and n while an answer is due", 1, {U"\033n"}, {ESC, key('n')}, 0},
    {"Esc and R while an answer is due", 1, {U"\033R"}, {ESC, key('R')}, 0},
};

std::string describe(const std::vector<Keystroke>& keys) {
  std::string text;
  for (const Keystroke& k : keys) text += "{" + std::to_string(k.ch) + "," + std::to_string(k.scan) + "}";
  return text;
}

std::vector<Keystroke> take_all() {
  std::vector<Keystroke> keys;
  Keystroke k;
  while (key_sequence_take(&k)) keys.push_back(k);
  return keys;
}

// Feeds the bursts with a pause after each, taking the keystrokes as the reader does, and returns them.
std::vector<Keystroke> decode(const std::vector<std::u32string>& bursts) {
  key_sequence_reset();
  std::vector<Keystroke> keys;
  auto take = [&keys] {
    for (const Keystroke& k : take_all()) keys.push_back(k);
  };
  for (const std::u32string& burst : bursts) {
    for (char32_t ch : burst) {
      key_sequence_feed(ch);
      take();
    }
    key_sequence_pause();
    take();
  }
  return keys;
}

TEST(KeySequences, AnswersAreTakenOutWhereverTheyFall) {
  for (const AnswerCase& c : answer_cases) {
    key_sequence_reset();
    for (int i = 0; i < c.due; ++i) key_sequence_expect_answer();
    std::vector<Keystroke> keys;
    for (const std::u32string& burst : c.bursts) {
      for (char32_t ch : burst) key_sequence_feed(ch);
      key_sequence_pause();
      for (const Keystroke& k : take_all()) keys.push_back(k);
    }
    EXPECT_EQ(describe(keys), describe(c.expected)) << c.name;
    EXPECT_EQ(key_sequence_take_answers(), c.answers) << c.name;
  }
}

// An answer split over reads: nothing comes out of its characters, and the reader keeps waiting the
// delay for the rest of it.
TEST(KeySequences, AnswerSplitOverReadsGivesNothing) {
  key_sequence_reset();
  key_sequence_expect_answer();
  const std::u32string answer = U"\033[24;80R";
  for (char32_t ch : answer) {
    EXPECT_TRUE(key_sequence_answers_due() == 1);
    key_sequence_feed(ch);
    EXPECT_EQ(describe(take_all()), "");
  }
  EXPECT_FALSE(key_sequence_open());
  EXPECT_EQ(key_sequence_answers_due(), 0);
  EXPECT_EQ(key_sequence_take_answers(), 1);
  key_sequence_pause();
  EXPECT_EQ(describe(take_all()), "");
}

class OneKey : public testing::TestWithParam<SequenceCase> {};

// The whole sequence gives its keystroke at its last character, with no wait for the delay; before
// that character nothing is delivered, so no byte of it can reach a reader on its own.
TEST_P(OneKey, ArrivingOneByOneGivesOneKeystrokeAtTheLastByte) {
  const SequenceCase& c = GetParam();
  key_sequence_reset();
  const std::u32string& bytes = c.bursts.front();
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    key_sequence_feed(bytes[i]);
    EXPECT_TRUE(key_sequence_open()) << "after byte " << i;
    EXPECT_EQ(describe(take_all()), "") << "after byte " << i;
  }
  key_sequence_feed(bytes.back());
  EXPECT_FALSE(key_sequence_open());
  EXPECT_EQ(describe(take_all()), describe(c.expected));
  key_sequence_pause();
  EXPECT_EQ(describe(take_all()), "") << "the pause after the key";
}

TEST_P(OneKey, InOneBurstGivesOneKeystroke) {
  const SequenceCase& c = GetParam();
  EXPECT_EQ(describe(decode(c.bursts)), describe(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Terminals, OneKey, testing::ValuesIn(one_key_cases),
                         [](const testing::TestParamInfo<SequenceCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name + "_" + std::to_string(info.index);
                         });

TEST(KeySequences, EscWithWhatFollowsAndSequencesCutShort) {
  for (const SequenceCase& c : timing_cases)
    EXPECT_EQ(describe(decode(c.bursts)), describe(c.expected)) << c.name;
}

// Every key press of the table typed one after the other in a single burst: each gives its own keystroke,
// none spills into the next.
TEST(KeySequences, AllKeysInOneBurst) {
  std::u32string all;
  std::vector<Keystroke> expected;
  for (const SequenceCase& c : one_key_cases) {
    all += c.bursts.front();
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
  }
  EXPECT_EQ(describe(decode({all})), describe(expected));
}
// An Esc right before an answer is a key at once: the reader does not wait the delay for it.
TEST(KeySequences, EscBeforeAnAnswerIsReadyAtOnce) {
  key_sequence_reset();
  key_sequence_expect_answer();
  for (char32_t ch : std::u32string(U"\033\033[24;80R")) key_sequence_feed(ch);
  EXPECT_EQ(describe(take_all()), describe({ESC}));
  EXPECT_FALSE(key_sequence_open());
  EXPECT_EQ(key_sequence_take_answers(), 1);
}

// Bytes as the terminal sends them, in UTF-8 and in the C locale: a byte that forms no character is one
// key without a function and the byte after it is read afresh; 8-bit introducers sent as bytes.
struct ByteCase {
  const char* name;
  bool utf8;
  std::vector<std::string> bursts;
  std::vector<Keystroke> expected;
};
const ByteCase byte_cases[] = {
    {"e acute in UTF-8", true, {"\xC3\xA9"}, {{130, 0}}},
    {"a lone lead byte, then h", true, {"\xE9h"}, {NONE, key('h')}},
    {"a lone lead byte alone", true, {"\xE9"}, {NONE}},
    {"a character cut short, then Esc", true, {"\xE2\x94\033"}, {NONE, ESC}},
    {"a character cut short by the delay", true, {"\xE2\x94", "h"}, {NONE, key('h')}},
    {"a stray continuation byte", true, {"\xA9h"}, {NONE, key('h')}},
    {"an overlong form", true, {"\xC0\x80h"}, {NONE, NONE, key('h')}},
    {"an overlong three-byte form", true, {"\xE0\x80\xAFh"}, {NONE, key('h')}},
    {"a surrogate", true, {"\xED\xA0\x80"}, {NONE}},
    {"beyond Unicode", true, {"\xF4\x90\x80\x80"}, {NONE}},
    {"four bytes outside code page 437, then h", true, {"\xF0\x9F\x98\x80h"}, {NONE, key('h')}},
    {"the last code point, then h", true, {"\xF4\x8F\xBF\xBFh"}, {NONE, key('h')}},
    {"a byte that forms no character inside a key sequence", true, {"\033[1;2\xFF" "B"}, {NONE, NONE, key('B')}},
    {"8-bit CSI Down as a byte", true, {"\x9B" "B"}, {DOWN}},
    {"8-bit CSI Down in UTF-8", true, {"\xC2\x9B" "B"}, {DOWN}},
    {"8-bit SS3 F1", true, {"\x8F" "P"}, {F1}},
    {"8-bit SS3 F2, F3, F4", true, {"\x8F" "Q\x8F" "R\x8F" "S"}, {F2, F3, F4}},
    {"8-bit SS3 keypad 0, 9, -, Enter", true, {"\x8F" "p\x8F" "y\x8F" "m\x8F" "M"},
     {key('0'), key('9'), key('-'), ENTER}},
    {"8-bit SS3 in UTF-8, keypad 5", true, {"\xC2\x8F" "u"}, {key('5')}},
    {"8-bit SS3 F1 and keypad 7 in the C locale", false, {"\x8F" "P\x8F" "w"}, {F1, key('7')}},
    {"8-bit CSI alone", true, {"\x9B"}, {NONE}},
    {"8-bit report as bytes", true, {"\x9B" "24;80R\xC2\x9B" "0nh"}, {key('h')}},
    {"e acute in the C locale", false, {"\xE9h"}, {NONE, key('h')}},
    {"UTF-8 e acute in the C locale", false, {"\xC3\xA9"}, {NONE, NONE}},
    {"8-bit report in the C locale", false, {"\x9B" "24;80Rh"}, {key('h')}},
    {"ASCII in the C locale", false, {"\033[Bq"}, {DOWN, key('q')}},
};

TEST(KeySequences, BytesThatFormNoCharacterAreOneKeyEach) {
  for (const ByteCase& c : byte_cases) {
    key_sequence_reset();
    key_sequence_set_utf8(c.utf8);
    std::vector<Keystroke> keys;
    for (const std::string& burst : c.bursts) {
      for (char b : burst) key_sequence_feed_byte(static_cast<unsigned char>(b));
      key_sequence_pause();
      for (const Keystroke& k : take_all()) keys.push_back(k);
    }
    EXPECT_EQ(describe(keys), describe(c.expected)) << c.name;
  }
  key_sequence_set_utf8(true);
}

// In the C locale every byte from 128 to 255 typed alone is one key without a function, rung once.
TEST(KeySequences, EachHighByteIsOneKeyInTheCLocale) {
  key_sequence_set_utf8(false);
  for (int b = 128; b <= 255; ++b) {
    key_sequence_reset();
    key_sequence_feed_byte(static_cast<unsigned char>(b));
    key_sequence_pause();
    EXPECT_EQ(describe(take_all()), describe({NONE})) << "byte " << b;
  }
  key_sequence_set_utf8(true);
}

// The reader hands over a byte only while the decoder has room for all the keys it can finish: fed so,
// the inputs that finish the most keys with one byte lose none, however full the queue is.
TEST(KeySequences, RoomIsLeftForAllThatOneByteFinishes) {
  const struct {
    const char* name;
    int due;
    std::string bytes;
  } cases[] = {
      {"a key cut short, Esc, then x", 0, "\033[\033x"},
      {"a key cut short by a character cut short", 0, "\033[\xE2\x94x"},
      {"a key cut short by a damaged answer that ends", 1, "\033[\033" "1234567890123456" "7x"},
      {"a damaged answer cut short by a character cut short", 1, "\033O\033" "1234567890123456\xE2x"},
  };
  for (const auto& c : cases) {
    // The keys the bytes give when nothing limits the queue.
    key_sequence_reset();
    for (int i = 0; i < c.due; ++i) key_sequence_expect_answer();
    std::vector<Keystroke> expected;
    for (char b : c.bytes) {
      key_sequence_feed_byte(static_cast<unsigned char>(b));
      for (const Keystroke& k : take_all()) expected.push_back(k);
    }
    key_sequence_pause();
    for (const Keystroke& k : take_all()) expected.push_back(k);
    for (int filler = 0; filler < 32; ++filler) {
      key_sequence_reset();
      for (int i = 0; i < c.due; ++i) key_sequence_expect_answer();
      std::vector<Keystroke> keys;
      for (int i = 0; i < filler && key_sequence_has_room(); ++i) key_sequence_feed_byte('a');
      const size_t fillers = take_all().size();
      for (size_t i = 0; i < fillers; ++i) key_sequence_feed_byte('a');  // the queue as full again
      std::vector<Keystroke> got;
      for (char b : c.bytes) {
        while (!key_sequence_has_room()) {
          Keystroke k;
          ASSERT_TRUE(key_sequence_take(&k)) << c.name << ": no room with an empty queue";
          got.push_back(k);
        }
        key_sequence_feed_byte(static_cast<unsigned char>(b));
      }
      key_sequence_pause();
      for (const Keystroke& k : take_all()) got.push_back(k);
      std::vector<Keystroke> want(fillers, key('a'));
      want.insert(want.end(), expected.begin(), expected.end());
      ASSERT_EQ(describe(got), describe(want)) << c.name << " with " << fillers << " keys waiting";
    }
  }
}

// The wait for the next byte of a sequence: 25 ms on a fast line or one of unknown pace; on a line whose
// byte time is known what the line needs, three byte times and 5 ms (at 9,600 bit/s far less than on a
// fast line, at 300 bit/s three times the 33 ms between two bytes), never more than a second.
TEST(KeySequences, TheDelayIsTheLinesPace) {
  const struct {
    double bits_per_second;
    int least_ms, most_ms;
  } cases[] = {{0, 25, 25},       {38400, 6, 6},     {9600, 9, 9},     {2400, 18, 18}, {1200, 30, 30},
               {300, 105, 105}, {110, 278, 278}, {50, 605, 606}, {10, 1000, 1000}};
  for (const auto& c : cases) {
    const double byte_seconds = c.bits_per_second > 0 ? 10 / c.bits_per_second : 0;
    const int ms = key_sequence_delay_ms(byte_seconds);
    EXPECT_GE(ms, c.least_ms) << c.bits_per_second << " bit/s";
    EXPECT_LE(ms, c.most_ms) << c.bits_per_second << " bit/s";
  }
}
}  // namespace
