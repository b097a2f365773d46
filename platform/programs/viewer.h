// The message viewer behind "LIST": finds a DOS-style body path case-insensitively, converts the body from
// code page 437 with CRLF line ends into "_tmp.lst" in the terminal's encoding, and runs the operator's
// pager on it with an argument vector while full-screen mode is left. Draws nothing: its caller tells the
// operator what became of a view.
#pragma once
#include <string>

// What became of a view.
enum ViewOutcome {
  VIEW_SHOWN,          // the pager ran on the list file
  VIEW_NO_TEXT,        // no body file under the path (detail: the path, '/' separated)
  VIEW_NOT_CONVERTED,  // the body could not be read or "_tmp.lst" not written (detail: why)
  VIEW_NO_PAGER,       // none of $PAGER, less and more could be started
};
struct ViewResult {
  ViewOutcome outcome;
  std::string detail;
};

// Shows the body file named by a DOS path such as "msg\kz57.msg" in a pager, and says what became of it.
// "_tmp.lst" is removed afterwards, whatever became of the view.
ViewResult view_body_file(const char* dos_path);
// The converted text of a body: CP437 to UTF-8 (or ASCII stand-ins when utf8 is false), CRLF and a lone
// CR to LF, controls other than tab and form feed shown as their glyphs, the first Ctrl+Z and all after
// it dropped.
std::string convert_body_text(const std::string& body, bool utf8);
// Converts a body file into "_tmp.lst", created afresh (whatever stood under the name goes first; a link
// is never written through) and left for view_body_file to remove. The body is read only when its open
// descriptor is a normal file, and a pipe is never waited on. Empty on success, otherwise the notice.
std::string write_list_file(const std::string& body_path, bool utf8);
// The path of an existing file matching a relative path with '/' separators, compared without case per
// component; empty when there is none.
std::string find_path_nocase(const std::string& path);
