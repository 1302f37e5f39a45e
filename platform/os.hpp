#pragma once
// Which operating system the program was built for: the one place where code
// outside this folder learns it, for the texts that differ between systems.

namespace zorv::platform {

enum class OsKind {
    Windows,
    MacOs,
    Linux,
    OtherUnix,
};

constexpr OsKind current_os() {
#if defined(_WIN32)
    return OsKind::Windows;
#elif defined(__APPLE__)
    return OsKind::MacOs;
#elif defined(__linux__)
    return OsKind::Linux;
#else
    return OsKind::OtherUnix;
#endif
}

}  // namespace zorv::platform
