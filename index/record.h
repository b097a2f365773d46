// The 272-byte message record: its little-endian layout, flag bits, the stored and working forms of its
// text fields, the status letter and the calendar form of its time stamp.
// Works on caller-owned buffers only; knows nothing of files or the screen.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "the record layout is read in place");

constexpr int RECORD_SIZE = 272;

#pragma pack(push, 1)
struct MessageRecord {
  uint16_t number;           // 0: message number
  char type;                 // 2: 'B', 'P' or 'T'
  uint16_t flags;            // 3: FLAG_ bits
  uint8_t reserved_5[4];     // 5: not interpreted
  char to_call[7];           // 9: text field, capacity 6
  char to_host[7];           // 16: capacity 6
  char to_route[37];         // 23: capacity 36
  char from_call[7];         // 60: capacity 6
  char from_host[7];         // 67: capacity 6
  char from_route[37];       // 74: capacity 36
  uint32_t time_stamp;       // 111: 2-second units since 1981-01-01 00:00:00
  uint8_t reserved_115[28];  // 115: not interpreted
  char subject[129];         // 143: capacity 128
};
#pragma pack(pop)
static_assert(sizeof(MessageRecord) == RECORD_SIZE);

// The time stamp's epoch, 1981-01-01 00:00:00, in seconds since 1970.
constexpr int32_t STAMP_EPOCH = 347155200;

constexpr uint16_t FLAG_HELD = 0x0001;
constexpr uint16_t FLAG_Y = 0x0002;
constexpr uint16_t FLAG_F = 0x0004;
constexpr uint16_t FLAG_PLUS = 0x0008;
constexpr uint16_t FLAG_CONTINUED = 0x0010;
constexpr uint16_t FLAG_O = 0x0020;
constexpr uint16_t FLAG_KILLED = 0x0040;
constexpr uint16_t FLAG_MINUS = 0x0080;
constexpr uint16_t FLAG_R = 0x0100;

// The seven text fields by their offset in the record and capacity, in the order of conversion.
struct TextField {
  size_t offset;
  int capacity;
};
constexpr TextField TEXT_FIELDS[] = {
    {offsetof(MessageRecord, to_call), 6},     {offsetof(MessageRecord, to_host), 6},
    {offsetof(MessageRecord, from_call), 6},   {offsetof(MessageRecord, from_host), 6},
    {offsetof(MessageRecord, subject), 128},   {offsetof(MessageRecord, to_route), 36},
    {offsetof(MessageRecord, from_route), 36},
};

// Converts one text field of the given capacity from the stored form (length byte, characters) to the
// working form (characters, zero byte), and back. Neither writes outside the field.
void to_working_form(char* field, int capacity);
void to_stored_form(char* field, int capacity);
// Converts the seven text fields of a record.
void record_to_working(MessageRecord* record);
void record_to_stored(MessageRecord* record);
// The one-letter status of a record: its highest-ranking flag, 'N' for none.
char status_letter(const MessageRecord* record);

struct StampTime {
  int year, month, day, hour, minute, second;
};
// The calendar date and time of a time stamp (no time zone).
StampTime stamp_to_time(uint32_t time_stamp);
