#include "platform/tree_removal.hpp"

#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/file_status.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::platform {
namespace {

namespace fs = std::filesystem;

// The reparse data of a junction (a mount point); the system's header for it
// is the driver kit's.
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

// Makes `link` a junction to the folder `target`: 0, or the system's error.
DWORD make_junction(const fs::path& link, const fs::path& target) {
    if (!::CreateDirectoryW(link.c_str(), nullptr)) return ::GetLastError();
    const std::wstring substitute = L"\\??\\" + target.native();
    const std::wstring print = target.native();
    const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    std::vector<std::byte> buffer(offsetof(MountPointData, PathBuffer) + names);
    auto* data = reinterpret_cast<MountPointData*>(buffer.data());
    data->ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
    data->ReparseDataLength = static_cast<WORD>(buffer.size() - offsetof(MountPointData, SubstituteNameOffset));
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

TEST(RemoveTreeWindowsTest, JunctionsAreRemovedNeverFollowed) {
    testing::TempDir tmp;
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(outside);
    testing::write_text(outside / "keep.txt", "kept");
    fs::create_directories(tmp.path() / "tree" / "sub");
    if (const DWORD error = make_junction(tmp.path() / "tree" / "sub" / "cruce", outside)) {
        GTEST_SKIP() << "the system made no junction (FSCTL_SET_REPARSE_POINT fails with error " << error
                     << ", as in wine 8)";
    }
    remove_tree(tmp.path() / "tree");
    EXPECT_FALSE(fs::exists(tmp.path() / "tree"));
    EXPECT_EQ(testing::read_text(outside / "keep.txt"), "kept");
}

TEST(RemoveTreeWindowsTest, FileHeldOpenIsNamedInTheError) {
    testing::TempDir tmp;
    const fs::path held = tmp.path() / "tree" / "held.txt";
    fs::create_directories(held.parent_path());
    testing::write_text(held, "x");
    // Opened without delete sharing: the system refuses to delete it.
    const HANDLE handle =
        ::CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    try {
        remove_tree(tmp.path() / "tree");
        ADD_FAILURE() << "deleted a file held open without delete sharing";
    } catch (const IoError& e) {
        EXPECT_NE(e.message().find("no se pudo borrar "), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("tree/held.txt"), std::string::npos) << e.message();
        EXPECT_NE(e.os_error(), 0);
    }
    ::CloseHandle(handle);
    remove_tree(tmp.path() / "tree");
    EXPECT_FALSE(fs::exists(tmp.path() / "tree"));
}

}  // namespace
}  // namespace zorv::platform
