// A symbolic link to "target" planted under a name in the moment after the code under test removed what
// stood there: the race that creating with O_EXCL and O_NOFOLLOW closes. Needs -Wl,--wrap=unlink.
#pragma once
#include <string>

// The name under which the next removal plants the link; cleared once it is planted.
extern std::string plant_after_unlink;
