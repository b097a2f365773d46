// The splash: the shadowed box with the title, the credit and the version in bright, and below them
// "Reading messages -->" with the build's running count while the index is read.
#include "browser/browser.h"
#include "kz_version.h"
#include "screen/screen.h"

void show_splash() {
  clearscreen();
  setbright();
  shadowbox(7, 20, 17, 60);
  printcenter(10, "KZ Message Editor");
  printcenter(12, "by Anselm Kettridge, QZ9X");
  printcenter(13, "Version " KZ_VERSION);
}

void show_reading_messages() {
  printat(15, 27, "Reading messages -->");
  showpassing();  // the splash shows where the line shows it before the list is ready
}

void show_build_count(int64_t messages) {
  printat(15, 48, "%lld", static_cast<long long>(messages));
  tickscreen();
}
