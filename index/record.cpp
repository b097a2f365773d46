// The record operations: stored and working forms of the text fields, the status letter and the
// calendar form of a time stamp. Works in place on caller-owned buffers; never writes outside a field,
// whatever its length byte says.
#include <cstddef>
#include <cstring>

#include "index/record.h"

void to_working_form(char* field, int capacity) {
  int n = static_cast<unsigned char>(field[0]);
  if (n > capacity) n = capacity;  // a length beyond the field is read as the field's capacity
  std::memmove(field, field + 1, static_cast<size_t>(n));
  field[n] = 0;
}

void to_stored_form(char* field, int capacity) {
  // The text ends at its zero byte, or at the capacity when the field holds none.
  const int n = static_cast<int>(strnlen(field, static_cast<size_t>(capacity)));
  std::memmove(field + 1, field, static_cast<size_t>(n));
  if (n < capacity) field[n + 1] = 0;
  field[0] = static_cast<char>(n);
}

void record_to_working(MessageRecord* record) {
  char* bytes = reinterpret_cast<char*>(record);
  for (const TextField& f : TEXT_FIELDS) to_working_form(bytes + f.offset, f.capacity);
}

void record_to_stored(MessageRecord* record) {
  char* bytes = reinterpret_cast<char*>(record);
  for (const TextField& f : TEXT_FIELDS) to_stored_form(bytes + f.offset, f.capacity);
}

char status_letter(const MessageRecord* record) {
  static constexpr struct {
    uint16_t flag;
    char letter;
  } RANKS[] = {
      {FLAG_KILLED, 'K'}, {FLAG_R, 'R'},     {FLAG_HELD, 'H'}, {FLAG_Y, 'Y'},
      {FLAG_F, 'F'},      {FLAG_MINUS, '-'}, {FLAG_PLUS, '+'}, {FLAG_O, 'O'},
  };
  for (const auto& rank : RANKS)
    if (record->flags & rank.flag) return rank.letter;
  return 'N';
}

namespace {
constexpr int32_t EARLIEST = 315532800;     // 1980-01-01 00:00:00

// The Gregorian date of a day count since 1970-01-01 (days >= 0).
void civil_from_days(int64_t days, int* year, int* month, int* day) {
  days += 719468;  // from 0000-03-01
  const int64_t era = days / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
  *month = static_cast<int>(m);
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
}
}  // namespace

StampTime stamp_to_time(uint32_t time_stamp) {
  // Computed modulo 2^32 and read as signed, as the 32-bit arithmetic of the format does.
  const uint32_t wrapped = 2u * time_stamp + static_cast<uint32_t>(STAMP_EPOCH);
  int32_t seconds = static_cast<int32_t>(wrapped);
  if (seconds < EARLIEST) seconds = EARLIEST;
  StampTime t{};
  civil_from_days(seconds / 86400, &t.year, &t.month, &t.day);
  const int32_t of_day = seconds % 86400;
  t.hour = of_day / 3600;
  t.minute = of_day / 60 % 60;
  t.second = of_day % 60;
  return t;
}
