#include "platform/file_status.hpp"

#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/e2e.hpp"

namespace zorv::platform {
namespace {

namespace fs = std::filesystem;

// The reparse data of a junction (a mount point), as the system's own
// header for it is the driver kit's.
struct MountPointData {
    DWORD ReparseTag;
    WORD ReparseDataLength;
    WORD Reserved;
    WORD SubstituteNameOffset;
    WORD SubstituteNameLength;
    WORD PrintNameOffset;
    WORD PrintNameLength;
    WCHAR PathBuffer[1];
};

// Makes `link` a junction to the folder `target`: 0, or the error of the
// system that cannot.
DWORD make_junction(const fs::path& link, const fs::path& target) {
    if (!::CreateDirectoryW(link.c_str(), nullptr)) return ::GetLastError();
    const std::wstring substitute = L"\\??\\" + target.native();
    const std::wstring print = target.native();
    const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    std::vector<std::byte> buffer(offsetof(MountPointData, PathBuffer) + names);
    auto* data = reinterpret_cast<MountPointData*>(buffer.data());
    data->ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
    data->ReparseDataLength = static_cast<WORD>(buffer.size() - offsetof(MountPointData, SubstituteNameOffset));
    data->SubstituteNameOffset = 0;
    data->SubstituteNameLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    data->PrintNameOffset = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));
    data->PrintNameLength = static_cast<WORD>(print.size() * sizeof(wchar_t));
    std::memcpy(data->PathBuffer, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(data->PathBuffer + substitute.size() + 1, print.c_str(), (print.size() + 1) * sizeof(wchar_t));
    const HANDLE folder = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return ::GetLastError();
    DWORD returned = 0;
    const bool made = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data, static_cast<DWORD>(buffer.size()),
                                        nullptr, 0, &returned, nullptr);
    const DWORD error = made ? 0 : ::GetLastError();
    ::CloseHandle(folder);
    return error;
}

TEST(FileStatusWindowsTest, JunctionsAreLinks) {
    testing::TempDir tmp;
    fs::create_directory(tmp.path() / "destino");
    testing::write_text(tmp.path() / "destino" / "nota.md", "x");
    if (const DWORD error = make_junction(tmp.path() / "cruce", tmp.path() / "destino")) {
        GTEST_SKIP() << "the system made no junction (FSCTL_SET_REPARSE_POINT fails with error " << error
                     << ", as in wine 8)";
    }
    EXPECT_EQ(file_status(tmp.path() / "cruce", Links::no_follow).kind, FileKind::link);
    EXPECT_EQ(file_status(tmp.path() / "cruce").kind, FileKind::folder);
    EXPECT_EQ(file_status(tmp.path() / "cruce" / "nota.md").kind, FileKind::regular);
    // Not followed as the last component, followed on the way.
    try {
        open_regular_file(tmp.path() / "cruce", Links::no_follow);
        FAIL() << "opened a junction";
    } catch (const IoError& e) {
        EXPECT_TRUE(is_not_regular_file_error(e)) << e.message();
    }
    EXPECT_EQ(read_file(tmp.path() / "cruce" / "nota.md", Links::no_follow), "x");
}

TEST(FileStatusWindowsTest, ModificationTimeSizeAndNoPermissions) {
    testing::TempDir tmp;
    const fs::path file = tmp.path() / "fecha.txt";
    testing::write_text(file, "1234567");
    struct Case {
        ULONGLONG ticks;  // 100-nanosecond intervals since 1601
        std::int64_t seconds;
        std::int64_t nanoseconds;
    };
    const Case cases[] = {
        {116444736000000000ULL + 10000000000000000ULL + 1234567ULL, 1000000000, 123456700},
        {116444736000000000ULL, 0, 0},
        {116444736000000000ULL - 5000000ULL, -1, 500000000},  // half a second before 1970
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        const HANDLE handle =
            ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        FILETIME time{static_cast<DWORD>(c.ticks & 0xFFFFFFFF), static_cast<DWORD>(c.ticks >> 32)};
        ASSERT_TRUE(::SetFileTime(handle, nullptr, nullptr, &time));
        ::CloseHandle(handle);
        const FileStatus status = file_status(file);
        EXPECT_EQ(status.modified_seconds, c.seconds);
        EXPECT_EQ(status.modified_nanoseconds, c.nanoseconds);
        EXPECT_EQ(status.size, 7u);
        EXPECT_EQ(status.permissions, 0u);
    }
}

TEST(FileStatusWindowsTest, DevicesAreOther) {
    testing::TempDir tmp;
    EXPECT_EQ(file_status(tmp.path() / "NUL").kind, FileKind::other);
    EXPECT_EQ(file_status(tmp.path() / "falta" / "x").kind, FileKind::missing);
}

}  // namespace
}  // namespace zorv::platform
