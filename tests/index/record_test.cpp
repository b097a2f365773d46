// Tests of the record operations: the two forms of the text fields, the status letter and the calendar
// form of a time stamp.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "tests/board.h"

namespace {
struct FieldCase {
  size_t offset;
  int capacity;
};
constexpr FieldCase FIELDS[] = {
    {offsetof(MessageRecord, to_call), 6},   {offsetof(MessageRecord, to_host), 6},
    {offsetof(MessageRecord, to_route), 36}, {offsetof(MessageRecord, from_call), 6},
    {offsetof(MessageRecord, from_host), 6}, {offsetof(MessageRecord, from_route), 36},
    {offsetof(MessageRecord, subject), 128},
};

// Full texts in neighbouring fields survive the way to the working form and back, and so does a shorter
// one.
TEST(RecordForms, FullFieldsSurviveTheRoundTrip) {
  MessageRecord r = message(7, 0x8201);
  constexpr const char* TO_ROUTE = "#NCA.CA.USA.NOAM.NORTH.AMERICA.WORLD";  // 36 characters
  constexpr const char* FROM_ROUTE = "#SOCAL.CA.USA.NOAM.NORTH.AMERICA.XY";  // 35
  put_stored(r.to_call, 6, "QZ9ABC");
  put_stored(r.to_host, 6, "QZ8DEF");
  put_stored(r.to_route, 36, TO_ROUTE);
  put_stored(r.from_call, 6, "QZ7GHI");
  put_stored(r.from_host, 6, "QZ6JKL");
  put_stored(r.from_route, 36, FROM_ROUTE);
  char subject[129];
  std::memset(subject, 'S', 128);
  subject[128] = 0;
  put_stored(r.subject, 128, subject);
  const MessageRecord stored = r;
  record_to_working(&r);
  EXPECT_STREQ(r.to_call, "QZ9ABC");
  EXPECT_STREQ(r.to_host, "QZ8DEF");
  EXPECT_STREQ(r.to_route, TO_ROUTE);
  EXPECT_STREQ(r.from_call, "QZ7GHI");
  EXPECT_STREQ(r.from_host, "QZ6JKL");
  EXPECT_STREQ(r.from_route, FROM_ROUTE);
  EXPECT_EQ(std::strncmp(r.subject, subject, 128), 0);
  // The untouched bytes of the record are those it came with.
  EXPECT_EQ(std::memcmp(r.reserved_5, stored.reserved_5, 4), 0);
  EXPECT_EQ(std::memcmp(r.reserved_115, stored.reserved_115, 28), 0);
  EXPECT_EQ(+r.number, +stored.number);
  EXPECT_EQ(+r.flags, +stored.flags);
  EXPECT_EQ(+r.time_stamp, +stored.time_stamp);
  r.flags ^= FLAG_HELD | FLAG_KILLED;  // held, killed and retyped as the operator may
  r.type = 'T';
  record_to_stored(&r);
  EXPECT_EQ(+r.flags, stored.flags ^ (FLAG_HELD | FLAG_KILLED));
  // Full fields come back byte for byte; shorter ones with a zero after their characters.
  for (const FieldCase& f : FIELDS) {
    const char* got = reinterpret_cast<const char*>(&r) + f.offset;
    const char* was = reinterpret_cast<const char*>(&stored) + f.offset;
    const int n = static_cast<unsigned char>(was[0]);
    ASSERT_EQ(std::memcmp(got, was, static_cast<size_t>(n) + 1), 0) << "field at " << f.offset;
    if (n < f.capacity) {
      EXPECT_EQ(got[n + 1], 0) << "field at " << f.offset;
    }
    if (n + 2 <= f.capacity) {
      EXPECT_EQ(std::memcmp(got + n + 2, was + n + 2, static_cast<size_t>(f.capacity - n - 1)), 0);
    }
  }
  EXPECT_EQ(std::memcmp(r.reserved_5, stored.reserved_5, 4), 0);
  EXPECT_EQ(std::memcmp(r.reserved_115, stored.reserved_115, 28), 0);
  EXPECT_EQ(r.flags & 0xFE00, 0x8200);
}

// Length 0, and length bytes beyond the capacity, in every field: nothing outside the field is written.
TEST(RecordForms, EmptyAndOverlongLengths) {
  for (const FieldCase& f : FIELDS)
    for (int length : {0, 1, f.capacity, f.capacity + 1, 255}) {
      unsigned char buffer[140];
      std::memset(buffer, 0xEE, sizeof buffer);
      char* field = reinterpret_cast<char*>(buffer) + 1;
      std::memset(field + 1, 'x', static_cast<size_t>(f.capacity));
      field[0] = static_cast<char>(length);
      const int n = length > f.capacity ? f.capacity : length;
      to_working_form(field, f.capacity);
      EXPECT_EQ(static_cast<int>(strnlen(field, static_cast<size_t>(f.capacity) + 1)), n);
      to_stored_form(field, f.capacity);
      EXPECT_EQ(static_cast<unsigned char>(field[0]), n)
          << "capacity " << f.capacity << " length " << length;
      if (n < f.capacity) {
        EXPECT_EQ(field[n + 1], 0);
      }
      EXPECT_EQ(buffer[0], 0xEE);
      for (size_t i = static_cast<size_t>(f.capacity) + 2; i < sizeof buffer; ++i)
        ASSERT_EQ(buffer[i], 0xEE) << "capacity " << f.capacity << " length " << length;
    }
}

// A working text that fills its whole field, with no zero byte in it and other bytes right behind it:
// the text is the field's capacity long, and nothing behind the field is read into it or written.
TEST(RecordForms, FullWorkingTextWithoutAZeroStopsAtItsField) {
  for (const FieldCase& f : FIELDS) {
    SCOPED_TRACE(f.capacity);
    unsigned char buffer[140];
    std::memset(buffer, 'y', sizeof buffer);
    char* field = reinterpret_cast<char*>(buffer) + 1;
    std::memset(field, 'x', static_cast<size_t>(f.capacity) + 1);
    to_stored_form(field, f.capacity);
    EXPECT_EQ(static_cast<unsigned char>(field[0]), f.capacity);
    EXPECT_EQ(std::string(field + 1, static_cast<size_t>(f.capacity)), std::string(static_cast<size_t>(f.capacity), 'x'));
    EXPECT_EQ(buffer[0], 'y');
    for (size_t i = static_cast<size_t>(f.capacity) + 2; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 'y');
  }
}

TEST(RecordStatus, HighestRankingFlagGivesTheLetter) {
  const struct {
    uint16_t flags;
    char letter;
  } cases[] = {{0x0041, 'K'}, {0x0101, 'R'}, {0x0003, 'H'}, {0x0006, 'Y'}, {0x0084, 'F'}, {0x0088, '-'},
               {0x0028, '+'}, {0x0030, 'O'}, {0x0010, 'N'}, {0x0000, 'N'}, {0xFE10, 'N'}, {0xFFFF, 'K'}};
  for (const auto& c : cases) {
    MessageRecord r = message(1, c.flags);
    EXPECT_EQ(status_letter(&r), c.letter) << std::hex << c.flags;
  }
}

TEST(RecordStamp, CalendarDateAndTime) {
  const struct {
    uint32_t stamp;
    StampTime t;
  } cases[] = {
      {0, {1981, 1, 1, 0, 0, 0}},
      {43199, {1981, 1, 1, 23, 59, 58}},
      {43200, {1981, 1, 2, 0, 0, 0}},
      {302335200, {2000, 2, 29, 12, 0, 0}},  // the leap day of a century year
      {302356800, {2000, 3, 1, 0, 0, 0}},    // the day after it, the first of a 400-year cycle
      {302572799, {2000, 3, 5, 23, 59, 58}},
      {305419896, {2000, 5, 10, 21, 43, 12}},
      {900164223, {2038, 1, 19, 3, 14, 6}},
      {900164224, {1980, 1, 1, 0, 0, 0}},
      {2131672447, {1980, 1, 1, 0, 0, 0}},
      {2131672448, {1980, 1, 1, 0, 0, 0}},
      {4294967295u, {1980, 12, 31, 23, 59, 58}},
  };
  for (const auto& c : cases) {
    const StampTime t = stamp_to_time(c.stamp);
    EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second}),
              (std::vector<int>{c.t.year, c.t.month, c.t.day, c.t.hour, c.t.minute, c.t.second}))
        << c.stamp;
  }
}
}  // namespace
