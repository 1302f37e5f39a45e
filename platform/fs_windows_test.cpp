/*
 * Tests the Windows side of the platform file functions against real files in per-test temporary
 * folders. The atomic_write tests cover readers keeping the text they opened, a holder that
 * refuses deletion, failures, links and leftover temporary files. Further tests cover reads of
 * regular and non-regular files, opens relative to a Folder, paths beyond the 260-character limit,
 * resolved_path and weakly_resolved_path, the sweep of temporary files left by ended processes,
 * and create_folders errors. Tests that need symbolic links or junctions skip where the system
 * reports success but makes none. The Processes fixture supplies the ID of an ended process and of
 * a suspended running one, and holds their handles until TearDown.
 */
#include "platform/fs.hpp"
#include "platform/folder.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/file_status.hpp"
#include "platform/lock.hpp"
#include "platform/path_text.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::platform {
namespace {

namespace fs = std::filesystem;

// Names are converted with utf8_of, so non-ASCII names compare correctly as std::string.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(utf8_of(e.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
}

// A symbolic link at `link` to `target`, or false when the system made none
// (wine 8's CreateSymbolicLinkW reports success and creates nothing).
bool make_symbolic_link(const fs::path& link, const fs::path& target) {
    ::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    // The return value of CreateSymbolicLinkW is ignored: only the attributes of what now exists
    // at `link` decide. A missing entry, or one without the reparse-point attribute, means no link
    // was made.
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

constexpr const char* kNoLinks = "the system made no symbolic link (wine 8: CreateSymbolicLinkW is a stub)";

TEST(AtomicWriteTest, CreatesAndReplacesLeavingNoTemporaryFile) {
    testing::TempDir tmp;
    const fs::path target = tmp.path() / "salida.md";
    atomic_write(target, "primero\n");
    EXPECT_EQ(read_file(target), "primero\n");
    atomic_write(target, std::string("segundo\0con nulo\n", 17));
    EXPECT_EQ(read_file(target), std::string("segundo\0con nulo\n", 17));
    // Every combination of options must still replace the text whole and leave no temporary file,
    // as the final listing checks.
    atomic_write(target, "tercero\r\n", {.flush = false, .sweep = false});
    EXPECT_EQ(read_file(target), "tercero\r\n");  // written as given: no line ending turned
    // A mode is accepted here, but on Windows set_permissions applies nothing.
    atomic_write(target, "cuarto", {.mode = 0600});
    atomic_write(target, "quinto", {.flush = false, .sweep = false, .mode = 0600});
    EXPECT_EQ(read_file(target), "quinto");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"salida.md"});
}

TEST(AtomicWriteTest, AReaderKeepsTheTextItOpened) {
    // Readers share deletion, so a replace goes through while they read, and
    // each reader sees either the old text whole or the new one.
    testing::TempDir tmp;
    const fs::path target = tmp.path() / "estado.toml";
    atomic_write(target, "viejo");
    // open_regular_file shares read, write and delete, so the rename by handle can replace the
    // target while this handle stays open.
    const FileDescriptor reader = open_regular_file(target);
    atomic_write(target, "nuevo");
    char buffer[16];
    // read_some returns the byte count, so the string holds exactly what was read. The old handle
    // still reads "viejo", while a new open sees "nuevo".
    EXPECT_EQ(std::string(buffer, read_some(reader, buffer, sizeof buffer)), "viejo");
    EXPECT_EQ(read_file(target), "nuevo");
}

TEST(AtomicWriteTest, AReaderThatKeepsDeletionOutFailsTheReplaceAndLeavesNothing) {
    // Another program holds the target open without sharing deletion: the
    // replace is refused after its retries, and neither our temporary
    // file nor what the system's replace made beside the target stays; a
    // file of that kind that was there before stays.
    testing::TempDir tmp;
    const fs::path target = tmp.path() / "state.json";
    atomic_write(target, "viejo");
    // An empty rf*.tmp that already exists. remove_replace_leftovers compares against the list
    // taken before its ReplaceFileW call, so it must keep this file.
    testing::write_text(tmp.path() / "rf0001.tmp", "");
    // The holder shares read and write but not delete. This refuses the rename by handle,
    // MoveFileExW and ReplaceFileW. replace_with then makes 41 attempts with 40 sleeps of 50 ms
    // between them, about 2 s, before it fails.
    const HANDLE holder = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    try {
        atomic_write(target, "nuevo");
        ADD_FAILURE() << "replaced a file held without delete sharing";
    } catch (const IoError& e) {
        // replace_with ends its retries only on these two codes, so either one can come out.
        EXPECT_TRUE(e.os_error() == ERROR_ACCESS_DENIED || e.os_error() == ERROR_SHARING_VIOLATION) << e.message();
    }
    ::CloseHandle(holder);
    EXPECT_EQ(read_file(target), "viejo");
    // The listing proves that our temporary file and any new rf*.tmp were removed, while the
    // earlier rf0001.tmp stayed.
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"rf0001.tmp", "state.json"}));
}

TEST(AtomicWriteTest, FailuresLeaveTheTargetAlone) {
    testing::TempDir tmp;
    const fs::path target = tmp.path() / "grande.json";
    atomic_write(target, "viejo");
    // The producer writes part of the text and then throws. The exception reaches the caller
    // unchanged, and the target keeps its old text.
    EXPECT_THROW(atomic_write(target,
                              [](const std::function<void(std::string_view)>& write) {
                                  write("a medias");
                                  throw std::runtime_error("sin memoria");
                              },
                              {.flush = false, .exchange = true}),
                 std::runtime_error);
    EXPECT_EQ(read_file(target), "viejo");

    // A folder in the target's place cannot be replaced.
    const fs::path folder = tmp.path() / "carpeta";
    testing::write_text(folder / "dentro.txt", "contenido");
    try {
        // replace_with_temporary reads the target's attributes first and throws is_a_folder_error
        // for a plain folder, before any rename is tried. This is the same code the folder case of
        // ReadFileTest expects, since open_regular_path throws the same error.
        atomic_write(folder, "x");
        FAIL() << "replaced a folder";
    } catch (const IoError& e) {
        EXPECT_EQ(e.os_error(), 336) << e.message();
    }
    EXPECT_EQ(read_file(folder / "dentro.txt"), "contenido");
    // The folder and its content are untouched, and the temporary file was removed after the
    // failure.
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"carpeta", "grande.json"}));

    // A leftover temporary file of our own process ID is replaced.
    testing::write_text(temporary_path_of(target), "resto");
    atomic_write(target, "nuevo");
    EXPECT_EQ(read_file(target), "nuevo");
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"carpeta", "grande.json"}));
}

TEST(AtomicWriteTest, NeverWritesThroughSymbolicLinks) {
    testing::TempDir tmp;
    const fs::path victim = tmp.path() / "victima.txt";
    testing::write_text(victim, "intacto");
    const fs::path target = tmp.path() / "salida.md";
    // The link is planted at the temporary name, built by hand as the target name, ".tmp." and
    // this process's ID. CREATE_NEW refuses the existing link, and DeleteFileW removes the link
    // itself rather than its target. The new file is then made in its place, so the victim keeps
    // its text.
    if (!make_symbolic_link(tmp.path() / fmt::format("salida.md.tmp.{}", ::GetCurrentProcessId()), victim)) {
        GTEST_SKIP() << kNoLinks;
    }
    atomic_write(target, "nuevo");
    EXPECT_EQ(read_file(target), "nuevo");
    EXPECT_EQ(read_file(victim), "intacto");
}

TEST(ReadFileTest, ContentAndErrors) {
    testing::TempDir tmp;
    const fs::path file = tmp.path() / "datos.bin";
    std::string bytes;
    // 200000 bytes exceed the 64 KiB buffer of read_file_if_exists, so several read_some calls are
    // joined into one result.
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i % 251);
    testing::write_text(file, bytes);
    EXPECT_EQ(read_file(file), bytes);
    EXPECT_EQ(read_file_if_exists(file), bytes);

    const fs::path missing = tmp.path() / "falta.txt";
    EXPECT_EQ(read_file_if_exists(missing), std::nullopt);
    EXPECT_EQ(read_file_if_exists(missing / "x"), std::nullopt);  // a missing folder too
    try {
        read_file(missing);
        FAIL() << "read";
    } catch (const IoError& e) {
        EXPECT_TRUE(e.is_not_found());
        EXPECT_TRUE(e.message().ends_with(" (os error 2)")) << e.message();
    }
    struct Case {
        const char* what;
        fs::path path;
        bool not_regular;  // else a folder
    };
    // A folder opens with backup semantics and then fails on its directory attribute. NUL opens as
    // a device, whose GetFileType is not FILE_TYPE_DISK. The pipe name has no server behind it.
    const Case cases[] = {
        {"a folder", tmp.path(), false},
        {"a device", tmp.path() / "NUL", true},
        {"a pipe", fs::path(L"\\\\.\\pipe\\zorv-no-such-pipe"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            read_file(c.path);
            ADD_FAILURE() << "read";
        } catch (const IoError& e) {
            if (c.not_regular) {
                // A pipe that nobody serves is not found at all.
                EXPECT_TRUE(e.message() == "no es un archivo regular" || e.is_not_found()) << e.message();
            } else {
                // The folder case must carry the system code from is_a_folder_error, not the
                // custom message for non-regular files.
                EXPECT_NE(e.message(), "no es un archivo regular");
                EXPECT_EQ(e.os_error(), 336) << e.message();
            }
        }
    }
}

TEST(ReadFileTest, OpenRelativeToAFolderGivesTheSize) {
    testing::TempDir tmp;
    testing::write_text(tmp.path() / "src/a.rs", "uno\n");
    fs::create_directories(tmp.path() / "src/dir");
    // open_regular_file_at joins the folder's path and the relative path, then makes the
    // separators preferred.
    const Folder root = Folder::open(tmp.path());
    auto read_all = [](const FileDescriptor& fd) {
        char buf[64];
        return std::string(buf, read_some(fd, buf, sizeof buf));
    };
    std::uint64_t size = 0;
    EXPECT_EQ(read_all(open_regular_file_at(root, "src/a.rs", Links::no_follow, &size)), "uno\n");
    // The size comes from GetFileSizeEx: "uno\n" is 4 bytes.
    EXPECT_EQ(size, 4u);
    // With an empty Folder, the UTF-8 path is opened as given.
    EXPECT_EQ(read_all(open_regular_file_at(Folder(), generic_utf8_of(tmp.path() / "src/a.rs"))), "uno\n");
    EXPECT_THROW(open_regular_file_at(root, "src/missing.rs"), IoError);
    // A folder reached through a relative path fails like any other folder.
    EXPECT_THROW(open_regular_file_at(root, "src/dir"), IoError);
}

TEST(ReadFileTest, LinksAreNoRegularFilesUnlessFollowed) {
    testing::TempDir tmp;
    testing::write_text(tmp.path() / "nota.md", "texto");
    if (!make_symbolic_link(tmp.path() / "enlace.md", tmp.path() / "nota.md")) GTEST_SKIP() << kNoLinks;
    EXPECT_EQ(read_file(tmp.path() / "enlace.md"), "texto");
    try {
        // no_follow opens the link itself with FILE_FLAG_OPEN_REPARSE_POINT. A symbolic link's
        // reparse tag is a name surrogate, so the open is refused as not a regular file.
        read_file(tmp.path() / "enlace.md", Links::no_follow);
        FAIL() << "read through a link";
    } catch (const IoError& e) {
        EXPECT_EQ(e.message(), "no es un archivo regular");
    }
    EXPECT_EQ(file_status(tmp.path() / "enlace.md", Links::no_follow).kind, FileKind::link);
    // Without Links::no_follow, file_status follows the link to the regular file.
    EXPECT_EQ(file_status(tmp.path() / "enlace.md").kind, FileKind::regular);
}

TEST(LongPathTest, PathsBeyondTheLimitWork) {
    testing::TempDir tmp;
    fs::path deep = tmp.path();
    // Each name is 26 characters; with its separator that makes 27, and 12 of them add 324
    // characters. This is well past the 248 from which native_path switches to the "\\?\" form.
    for (int i = 0; i < 12; ++i) deep /= fmt::format("carpeta-de-nombre-largo-{:02}", i);
    ASSERT_GT(deep.native().size(), 300u);
    // create_folders walks up to the first existing folder and creates the rest from the outermost
    // in, each through native_path.
    create_folders(deep);
    EXPECT_TRUE(is_folder(deep));
    const fs::path file = deep / "nota-con-ñ.md";
    atomic_write(file, "largo");
    EXPECT_EQ(read_file(file), "largo");
    EXPECT_TRUE(is_file(file));
    const FileStatus status = file_status(file, Links::no_follow);
    EXPECT_EQ(status.kind, FileKind::regular);
    EXPECT_EQ(status.size, 5u);
    // The lock file is also created on a path beyond the limit.
    auto lock = FileLock::try_lock(deep / "lock");
    EXPECT_TRUE(lock && lock->held());
    // A relative path that is long once made absolute.
    const fs::path previous = fs::current_path();
    fs::current_path(tmp.path());
    // The relative path is itself longer than 248 characters. native_path resolves it with
    // GetFullPathNameW against the current folder before adding the prefix, because the system
    // does not resolve prefixed paths.
    atomic_write(fs::relative(file, tmp.path()), "relativo");
    fs::current_path(previous);
    EXPECT_EQ(read_file(file), "relativo");
}

// The system names the file it opened: "." and ".." gone, absolute, without
// the "\\?\" prefix, at any length and in any script. (Links and junctions
// are resolved too: wine makes none, see the junction test below.)
TEST(ResolvedPathTest, TheSystemNamesWhatItOpened) {
    testing::TempDir tmp;
    // The system's own spelling of the temporary folder may differ from tmp.path(), so that
    // spelling is the base for every expected value and sameness is checked with fs::equivalent.
    const fs::path base = resolved_path(tmp.path());
    ASSERT_TRUE(base.is_absolute()) << utf8_of(base);
    EXPECT_FALSE(utf8_of(base).starts_with("\\\\?\\")) << utf8_of(base);
    EXPECT_TRUE(fs::equivalent(base, tmp.path()));
    fs::path deep = tmp.path();
    for (int i = 0; i < 12; ++i) deep /= fmt::format("carpeta-de-nombre-largo-{:02}", i);
    create_folders(deep / path_from_utf8("módulo ñandú"));
    create_folders(tmp.path() / "dos");
    testing::write_text(tmp.path() / "dos" / "nota.md", "x");
    fs::path deep_base = base;
    for (int i = 0; i < 12; ++i) deep_base /= fmt::format("carpeta-de-nombre-largo-{:02}", i);
    const struct {
        fs::path given;
        fs::path resolved;
    } cases[] = {
        {tmp.path() / "uno" / ".." / "dos", base / "dos"},  // ".." is taken before "uno" is looked up
        {tmp.path() / "." / "dos" / "." / "nota.md", base / "dos" / "nota.md"},
        {tmp.path() / "dos" / "", base / "dos"},
        {fs::path(tmp.path()).make_preferred() / "dos", base / "dos"},
        {deep / path_from_utf8("módulo ñandú") / "..", deep_base},
        {deep / path_from_utf8("módulo ñandú"), deep_base / path_from_utf8("módulo ñandú")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8_of(c.given));
        EXPECT_EQ(utf8_of(resolved_path(c.given)), utf8_of(c.resolved));
    }
    // A relative path, from the current folder.
    const fs::path previous = fs::current_path();
    fs::current_path(tmp.path() / "dos");
    EXPECT_EQ(utf8_of(resolved_path("nota.md")), utf8_of(base / "dos" / "nota.md"));
    EXPECT_EQ(utf8_of(resolved_path("..")), utf8_of(base));
    fs::current_path(previous);
    // Missing: not found, for the file or a folder on the way.
    for (const fs::path& missing : {tmp.path() / "falta", tmp.path() / "falta" / "nota.md"}) {
        try {
            resolved_path(missing);
            ADD_FAILURE() << "resolved " << utf8_of(missing);
        } catch (const IoError& e) {
            EXPECT_TRUE(e.is_not_found()) << e.message();
        }
    }
    // Where only a leading part exists, the rest is appended.
    EXPECT_EQ(utf8_of(weakly_resolved_path(tmp.path() / "dos" / "falta" / ".." / "nuevo.md")),
              utf8_of(base / "dos" / "nuevo.md"));
    EXPECT_EQ(utf8_of(weakly_resolved_path(tmp.path() / "falta" / "x")), utf8_of(base / "falta" / "x"));
}

TEST(ResolvedPathTest, JunctionsLeadWhereTheyPoint) {
    testing::TempDir tmp;
    create_folders(tmp.path() / "proyecto");
    create_folders(tmp.path() / "fuera");
    testing::write_text(tmp.path() / "fuera" / "nota.md", "x");
    // A nonzero return is the system error from making the junction; the test then skips.
    if (const unsigned long error = testing::make_junction(tmp.path() / "proyecto" / "docs", tmp.path() / "fuera")) {
        GTEST_SKIP() << "the system made no junction (FSCTL_SET_REPARSE_POINT fails with error " << error
                     << ", as in wine 8)";
    }
    const fs::path outside = resolved_path(tmp.path() / "fuera");
    // Resolution follows the junction, so paths through proyecto/docs come out under fuera.
    EXPECT_EQ(resolved_path(tmp.path() / "proyecto" / "docs"), outside);
    EXPECT_EQ(resolved_path(tmp.path() / "proyecto" / "docs" / "nota.md"), outside / "nota.md");
    EXPECT_EQ(weakly_resolved_path(tmp.path() / "proyecto" / "docs" / "nuevo"), outside / "nuevo");
}

// Process IDs of a process that ended and one that runs, for the sweeps.
class Processes : public ::testing::Test {
protected:
    // start always adds CREATE_SUSPENDED, so the first process is resumed and then waited on for
    // up to 30 s until it ends.
    void SetUp() override {
        dead_ = start(0);
        ASSERT_NE(dead_.hProcess, nullptr);
        ::ResumeThread(dead_.hThread);
        ASSERT_EQ(::WaitForSingleObject(dead_.hProcess, 30000), WAIT_OBJECT_0);
        // Kept open: the ended process's ID is not given to another meanwhile.
        alive_ = start(CREATE_SUSPENDED);
        ASSERT_NE(alive_.hProcess, nullptr);
    }
    void TearDown() override {
        // The suspended process is ended before its handles are closed. Handles left null by a
        // failed start are skipped.
        if (alive_.hProcess) {
            ::TerminateProcess(alive_.hProcess, 1);
            ::WaitForSingleObject(alive_.hProcess, 30000);
        }
        for (auto* info : {&dead_, &alive_}) {
            if (info->hProcess) ::CloseHandle(info->hProcess);
            if (info->hThread) ::CloseHandle(info->hThread);
        }
    }
    static PROCESS_INFORMATION start(DWORD flags) {
        std::wstring command = L"cmd.exe /c exit 0";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        // A failed start returns a zeroed struct, which SetUp's asserts catch through the null
        // hProcess.
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, flags | CREATE_SUSPENDED, nullptr,
                              nullptr, &startup, &info)) {
            return PROCESS_INFORMATION{};
        }
        return info;
    }
    DWORD dead() const { return dead_.dwProcessId; }
    DWORD alive() const { return alive_.dwProcessId; }

private:
    PROCESS_INFORMATION dead_{};
    PROCESS_INFORMATION alive_{};
};

using SweepTest = Processes;

TEST_F(SweepTest, TemporaryFilesOfProcessesThatNoLongerRun) {
    testing::TempDir tmp;
    // Builds the temporary name that temporary_path_of gives for a file name and a chosen process
    // ID.
    auto ours = [](const char* name, unsigned long pid) {
        return utf8_of(temporary_path_of(path_from_utf8(name), static_cast<std::int64_t>(pid)));
    };
    const std::vector<std::string> before = {
        ours("m51.md", dead()),                       // a killed writer of m51.md: removed
        fmt::format("m51.md.tmp.{}", dead()),         // the same, of an earlier version: removed
        ours("m51.md", alive()),                      // a running one: kept
        ours("m52.md", dead()),                       // another file's: kept until m52.md is written
        fmt::format("m51.md.tmp.{}x", dead()),        // not of this form: kept
        fmt::format("informe.tmp.{}", dead()),        // a user's file: kept
        fmt::format("registry.toml.{}.tmp", dead()),  // the registry's form
    };
    for (const auto& name : before) testing::write_text(tmp.path() / path_from_utf8(name), "resto");
    // Writing m51.md sweeps only m51.md's temporaries left by ended processes, in both forms.
    // Those of the running process, of another file, or with other names stay.
    atomic_write(tmp.path() / "m51.md", "nuevo");
    // With a temporary name given in the registry's form, the registry's leftover from the ended
    // process is swept as well, as its absence from `expected` shows.
    atomic_write(tmp.path() / "registry.toml", "projects = []\n",
                 {.temporary = tmp.path() / fmt::format("registry.toml.{}.tmp", ::GetCurrentProcessId())});
    std::vector<std::string> expected = {ours("m51.md", alive()),
                                         ours("m52.md", dead()),
                                         fmt::format("m51.md.tmp.{}x", dead()),
                                         fmt::format("informe.tmp.{}", dead()),
                                         "m51.md",
                                         "registry.toml"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(tmp.path()), expected);

    // A whole folder at once, and one file without writing it.
    remove_dead_temporaries_of(tmp.path() / "m52.md");
    EXPECT_FALSE(fs::exists(tmp.path() / path_from_utf8(ours("m52.md", dead()))));
    testing::write_text(tmp.path() / path_from_utf8(ours("T-001.md", dead())), "resto");
    testing::write_text(tmp.path() / fmt::format("T-002.md.tmp.{}", dead()), "resto");
    // After the folder-wide sweep, both T-001.md's and T-002.md's leftovers from the ended process
    // are gone. Only the running process's file, the malformed name, the user's file and the real
    // files stay.
    remove_dead_temporaries_in(tmp.path(), [](std::string_view name) { return name == "T-002.md"; });
    expected = {ours("m51.md", alive()), fmt::format("m51.md.tmp.{}x", dead()), fmt::format("informe.tmp.{}", dead()),
                "m51.md", "registry.toml"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(tmp.path()), expected);
}

TEST(CreateFoldersTest, ParentsExistingAndNamedErrors) {
    testing::TempDir tmp;
    create_folders(tmp.path() / "a" / "b" / "c");
    EXPECT_TRUE(fs::is_directory(tmp.path() / "a" / "b" / "c"));
    create_folders(tmp.path() / "a" / "b");
    // Forward slashes are accepted, and the existing a/b/c is reused.
    create_folders(tmp.path() / "a/b/c/d");
    EXPECT_TRUE(fs::is_directory(tmp.path() / "a" / "b" / "c" / "d"));
    testing::write_text(tmp.path() / "archivo", "x");
    // On the way up, "archivo" exists but is not a folder, so create_folders throws
    // folder_creation_error naming it, with ERROR_ALREADY_EXISTS.
    const fs::path below = tmp.path() / "archivo" / "d";
    try {
        create_folders(below);
        FAIL() << "made a folder below a file";
    } catch (const IoError& e) {
        EXPECT_NE(e.message().find("no se pudo crear la carpeta "), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("archivo"), std::string::npos) << e.message();
        // The error carries exactly one cause, and that cause holds the system's error text with
        // its number.
        ASSERT_EQ(e.causes().size(), 1u);
        EXPECT_NE(e.causes()[0].find("(os error "), std::string::npos);
    }
}

}  // namespace
}  // namespace zorv::platform
