// The resume file "kzmsgedt.dat": the number of the index's last message at the previous start, read
// before the build and rewritten after it. Internal to index/.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

// Lies above every 16-bit message number: without a usable resume file no record qualifies.
constexpr uint32_t NO_RESUME = 65536;

// The number kept by the previous run, or NO_RESUME without a usable resume file.
uint32_t read_resume_number();
// Rewrites the resume file, under the letter case in which it exists, with a message number; the new file
// gets the permission bits given (the index's). Returns false with the operator's words for the failure
// in *why.
bool write_resume_number(uint16_t number, mode_t mode, std::string* why);
