// The start's questions below the splash box, answered y or n before the build: whether to take up the
// edits of an interrupted session, and whether to apply again the edits that a rewrite of the index undid.
#include <string>

#include "browser/browser.h"
#include "index/index.h"
#include "screen/screen.h"

namespace {
constexpr int QUESTION_ROW = 20;  // below the splash box and its shadow

// Asks a question below the splash box and takes it away again; true for y.
bool ask_on_splash(const char* question) {
  printcenter(QUESTION_ROW, question);
  const bool yes = yesno() == 'Y';
  clearlines(QUESTION_ROW, QUESTION_ROW);
  return yes;
}
}  // namespace

bool ask_to_recover() { return ask_on_splash("Recover the changes of an interrupted session? "); }

bool ask_to_reapply() {
  const std::string question =
      std::string("Apply again the changes that a rewrite of ") + index_name() + " undid? ";
  return ask_on_splash(question.c_str());
}
