// The message viewer behind "LIST" (placeholder until it lands).
#include "platform/viewer.h"

int view_body_file(const char*) { return -1; }
std::string convert_body_text(const std::string& body, bool) { return body; }
std::string find_path_nocase(const std::string&) { return {}; }
