#include "platform/clock.hpp"

#include <time.h>

namespace zorv::platform {

FileTime file_time_now() {
    // The file clock reads the precise system time that NTFS stamps files from.
    return FileTime::clock::now();
}

}  // namespace zorv::platform
