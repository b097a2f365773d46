// Shared by the fuzz targets: a fresh board directory per input with the screen and the run-wide
// positions back at their start, the key reads handed to the target, the layout of an index as the
// build reads it, and the checks of a list row and of one edited record. Fuzz builds only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "index/record.h"
#include "platform/terminal/terminal.h"
#include "tests/temp_dir.h"

// Reports a broken invariant on stderr and aborts, so libFuzzer keeps the input as a finding.
[[noreturn]] void broken(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A temporary directory under $TMPDIR (else /tmp) that is the current directory while the object lives,
// with the headless screen, the screen library, the browser's positions and its stream reset.
class FreshBoard : public TempDir {
 public:
  FreshBoard();
  ~FreshBoard();
};

// Every keystroke read from the backend comes from this function of the target; a read the target
// does not expect breaks an invariant.
extern Keystroke (*fuzz_key_read)();
// A read nobody expects: the default of fuzz_key_read.
Keystroke unexpected_key_read();

std::string file_contents(const char* name);
void write_contents(const char* name, const std::string& bytes);
bool path_exists(const char* name);
// Where two files first differ: the byte offset, and the record and byte within it.
std::string first_difference(const std::string& got, const std::string& want);

// The message records of an index as the build reads it: after the header, every whole record at a
// further byte is a message, and a continued message takes the next 272 bytes along; the index ends
// before a continued message whose continuation record is not whole.
// The file offsets of those messages.
std::vector<size_t> message_offsets(const std::string& index);

// The attribute bytes a list row gets: under the bar, and in a normal row by the record's flags.
struct RowAttributes {
  int bar, killed, held, other;
};
RowAttributes row_attributes();
// Checks the list row on screen row `row` against a record in its stored form, drawn in mode 'N' or
// 'H': number, type, status letter, to_call, and the attribute of every cell.
void check_list_row(int row, const MessageRecord& stored, char mode, const RowAttributes& attrs,
                    const char* where);
// Checks that a screen row holds blanks only.
void check_blank_row(int row, const char* where);
// The stored record as the edit must leave it: flags and type as given, and nothing else of the record
// changed, its texts included.
MessageRecord edited_record(const MessageRecord& stored, uint16_t flags, char type);
