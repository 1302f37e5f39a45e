#include <windows.h>

#include "tests/support/fake_agent.hpp"

namespace zorv::testing {

bool process_running(std::int64_t pid) {
    if (pid <= 0) return false;
    HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return false;
    // An ended process whose handle someone still holds is signalled.
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

}  // namespace zorv::testing
