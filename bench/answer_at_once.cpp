// The reference of bench/links.sh: a program that costs nothing but the line. Started, it writes a page
// of so many bytes at once; then it answers every key it reads with one byte, at once, until it reads q.
// Run through bench/slow_line, its start-up is the least any program's can be on that line, and a key's
// answer times the line's round trip: the relay's own hops and the pty's, as well as any delay.
//
// Usage: answer_at_once BYTES
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const long bytes = std::strtol(argv[1], nullptr, 10);
  termios modes;
  if (tcgetattr(STDIN_FILENO, &modes) == 0) {
    cfmakeraw(&modes);
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
  }
  // Rows of 79 letters, each ended by CR LF: printable bytes only, as a page is.
  std::string page;
  for (long i = 0; i < bytes; ++i)
    page += i % 81 == 79 ? '\r' : i % 81 == 80 ? '\n' : static_cast<char>('a' + i % 26);
  for (size_t at = 0; at < page.size();) {
    const ssize_t put = write(STDOUT_FILENO, page.data() + at, page.size() - at);
    if (put <= 0) return 1;
    at += static_cast<size_t>(put);
  }
  char key[64];
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, key, sizeof key);
    if (got <= 0) return 0;
    for (ssize_t i = 0; i < got; ++i)
      if (key[i] == 'q') return 0;
    if (write(STDOUT_FILENO, ".", 1) != 1) return 1;
  }
}
