// A board that finishes writing the moment a reader of the index meets its end: bytes appended to a file
// right after a read of it has returned 0, as a continuation record written just then would be. Needs
// -Wl,--wrap=read. Tests only.
#pragma once
#include <string>

// Appends bytes to the named file right after the next read of it that meets its end (once).
void append_at_first_end(const char* name, const std::string& bytes);
// True once the bytes have been appended.
bool appended_at_end();
