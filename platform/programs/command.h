// The command processor: carries out the editor's command lines without a shell. "LIST PATH" shows a
// message body through the viewer; any other line is refused.
#pragma once
#include "platform/programs/viewer.h"

// Runs a command line and waits for it. Returns 0 when it was carried out, -1 when not (errno tells why);
// what became of a "LIST" goes to *viewed when it is given.
int run_command(const char* line, ViewResult* viewed = nullptr);
