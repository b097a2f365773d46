// The run-long exclusive lock on the board's directory, so two editors never share one working copy.
#pragma once

// Locks the current directory for this process's lifetime. Returns 0, 1 when another process holds the
// lock, or -1 when the directory cannot be locked at all (errno tells why).
int lock_board_directory();
