// The command processor: carries out the editor's command lines without a shell.
// "ren OLD NEW" is one atomic rename that replaces NEW, followed by a sync of the directory;
// "LIST PATH" shows a message body through the viewer. Any other line is refused.
#pragma once

// Runs a command line and waits for it. Returns 0 when it was carried out, -1 when not (errno tells why).
int run_command(const char* line);
