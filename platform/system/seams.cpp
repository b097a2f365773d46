// The seams' table: all null, so the program runs as it stands; tests set what they stand in for.
#include "platform/system/seams.h"

PlatformSeams platform_seams{};
