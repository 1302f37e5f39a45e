/*
 * Tests the platform file layer against real files in a fresh temporary folder per test: atomic
 * replacement of a file from one string or from a producer of pieces, reading only regular files,
 * opening relative to a Folder, temporary names and the sweep of temporaries whose writer no
 * longer runs, the mount-table parse, folder creation and the running program's path. Most tests
 * end by comparing the folder's sorted listing with the names expected, so a temporary left behind
 * shows up as a failure. Sweep tests use the id from finished_process_id as a dead writer and the
 * parent's id, which runs as long as the test does, as a live one.
 */
#include "platform/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/folder.hpp"
#include "platform/fs_steps.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/e2e.hpp"

namespace zorv::platform {
namespace {

namespace fs = std::filesystem;

// Sorted, so comparisons do not depend on the order readdir returns.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

fs::path temp_name_of(const fs::path& target) { return temporary_path_of(target); }

// Only the file name of the temporary for a writer with the given pid, for planting leftovers
// beside a target.
std::string temp_of(const char* name, pid_t pid) { return temporary_path_of(name, pid).filename().string(); }

// A target written three times: absent before, then replaced, then emptied.
TEST(AtomicWriteTest, CreatesAndReplacesLeavingNoTemporaryFile) {
    testing::TempDir tmp;
    auto target = tmp.path() / "state.json";
    atomic_write(target, "primero");
    EXPECT_EQ(read_file(target), "primero");
    // The length 16 keeps the embedded NUL, so a write that stopped at a NUL would fail this
    // check.
    atomic_write(target, std::string("segundo\0con nulo", 16));
    EXPECT_EQ(read_file(target), std::string("segundo\0con nulo", 16));
    // Empty content leaves an empty file, not a missing one.
    atomic_write(target, "");
    EXPECT_EQ(read_file(target), "");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"state.json"});
}

TEST(AtomicWriteTest, UnflushedReplacesTheSameWay) {
    testing::TempDir tmp;
    auto victim = tmp.path() / "victim.txt";
    testing::write_text(victim, "intacto");
    auto target = tmp.path() / "T-001.md";
    // The target starts as a symbolic link to victim, so the unflushed write must replace the link
    // and not write through it.
    fs::create_symlink(victim, target);
    atomic_write(target, "primero", {.flush = false, .sweep = false});
    atomic_write(target, "segundo", {.flush = false, .sweep = false});
    EXPECT_EQ(read_file(target), "segundo");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
    EXPECT_EQ(testing::read_text(victim), "intacto");
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"T-001.md", "victim.txt"}));
    // A missing parent folder fails with IoError even unflushed.
    EXPECT_THROW(atomic_write(tmp.path() / "falta" / "x.md", "x", {.flush = false, .sweep = false}), IoError);
}

TEST(AtomicWriteTest, UnflushedInPieces) {
    testing::TempDir tmp;
    auto target = tmp.path() / "inventory.json";
    testing::write_text(target, "viejo");
    atomic_write(target,
                 [](const std::function<void(std::string_view)>& write) {
                     write("{");
                     // An empty piece adds nothing and must not end or break the write.
                     write("");
                     // A 100000-byte piece, larger than typical write buffers.
                     write(std::string(100000, ' '));
                     write("}");
                 },
                 {.flush = false, .exchange = true});
    EXPECT_EQ(read_file(target), "{" + std::string(100000, ' ') + "}");

    // A producer that fails part way leaves the old text and no temporary file.
    EXPECT_THROW(atomic_write(target,
                              [](const std::function<void(std::string_view)>& write) {
                                  write("medio");
                                  throw std::runtime_error("sin memoria");
                              },
                              {.flush = false, .exchange = true}),
                 std::runtime_error);
    EXPECT_EQ(read_file(target), "{" + std::string(100000, ' ') + "}");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"inventory.json"});
}

// The large-file writer swaps the new file in where it can: whatever stood at
// the target, the outcome is that of a rename, and nothing is left beside it.
TEST(AtomicWriteTest, InPiecesWhateverStandsAtTheTarget) {
    // Each case writes "nuevo" by pieces with exchange set.
    const auto write_new = [](const fs::path& target) {
        atomic_write(target, [](const std::function<void(std::string_view)>& write) { write("nuevo"); },
                     {.flush = false, .exchange = true});
    };
    // plant prepares the target and a second path; replaced says whether the write must succeed.
    struct Case {
        const char* what;
        std::function<void(const fs::path& target, const fs::path& other)> plant;
        bool replaced;
    };
    const Case cases[] = {
        {"nothing", [](const fs::path&, const fs::path&) {}, true},
        {"a file with a second name",
         [](const fs::path& target, const fs::path& other) {
             // A hard link: the second name must keep the old text, so the new file cannot share
             // the old file's inode.
             testing::write_text(target, "viejo");
             fs::create_hard_link(target, other);
         },
         true},
        {"a link to another file",
         [](const fs::path& target, const fs::path& other) {
             // The target is a link to other; the link is replaced and other keeps its text.
             testing::write_text(other, "viejo");
             fs::create_symlink(other, target);
         },
         true},
        {"a folder",
         [](const fs::path& target, const fs::path& other) {
             // A folder with content: the write must throw and leave the folder and its file as
             // they were.
             fs::create_directory(target);
             testing::write_text(target / "dentro", "x");
             testing::write_text(other, "viejo");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir tmp;
        const auto target = tmp.path() / "inventory.json";
        const auto other = tmp.path() / "otro";
        c.plant(target, other);
        if (c.replaced) {
            write_new(target);
            // Reading with no_follow also proves the target is now a regular file rather than the
            // link.
            EXPECT_EQ(read_file(target, Links::no_follow), "nuevo");
        } else {
            EXPECT_THROW(write_new(target), IoError);
            EXPECT_EQ(testing::read_text(target / "dentro"), "x");
        }
        // The old file under its other name, or the link's target, is untouched.
        if (fs::exists(other)) {
            EXPECT_EQ(testing::read_text(other), "viejo");
        }
        std::vector<std::string> expected{"inventory.json"};
        if (fs::exists(other)) expected.push_back("otro");
        // No temporary may remain in any case, the failed folder case included.
        EXPECT_EQ(names_in(tmp.path()), expected);
    }
}

TEST(AtomicWriteTest, InPiecesAReaderOfTheOldFileKeepsReadingIt) {
    testing::TempDir tmp;
    const auto target = tmp.path() / "inventory.json";
    testing::write_text(target, "viejo");
    // The reader opens the old file before the swap.
    const FileDescriptor reader = open_regular_file(target);
    atomic_write(target, [](const std::function<void(std::string_view)>& write) { write("nuevo"); },
                 {.flush = false, .exchange = true});
    char buffer[16] = {};
    // The open descriptor still reads the old text although the name now leads to the new file.
    EXPECT_EQ(std::string_view(buffer, read_some(reader, buffer, sizeof buffer)), "viejo");
    EXPECT_EQ(read_file(target), "nuevo");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"inventory.json"});
}

TEST(AtomicWriteTest, NeverWritesThroughSymbolicLinks) {
    testing::TempDir tmp;
    auto victim = tmp.path() / "victim.txt";
    testing::write_text(victim, "intacto");
    auto target = tmp.path() / "state.json";

    // A link planted at the temporary name is neither followed nor a hindrance.
    fs::create_symlink(victim, temp_name_of(target));
    atomic_write(target, "nuevo");
    EXPECT_EQ(read_file(target), "nuevo");
    EXPECT_EQ(testing::read_text(victim), "intacto");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
    // The planted link is gone and nothing else is left beside the target.
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"state.json", "victim.txt"}));

    // A target that is a link is replaced by a file; the link's target stays.
    auto link = tmp.path() / "link.json";
    fs::create_symlink(victim, link);
    atomic_write(link, "otro");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(read_file(link), "otro");
    EXPECT_EQ(testing::read_text(victim), "intacto");
}

TEST(AtomicWriteTest, FailureLeavesTheTargetAlone) {
    testing::TempDir tmp;
    // Missing folder: nothing is created.
    try {
        // A missing parent folder: the error is not-found, and the folder listing stays empty.
        atomic_write(tmp.path() / "falta" / "state.json", "x");
        FAIL() << "written";
    } catch (const IoError& e) {
        EXPECT_TRUE(e.is_not_found());
    }
    EXPECT_TRUE(names_in(tmp.path()).empty());

    // The rename fails (the target is a folder with content): the folder is
    // untouched and the temporary file is gone.
    auto target = tmp.path() / "state.json";
    // The target is made a folder holding a file, so the final rename must fail.
    testing::write_text(target / "dentro.txt", "contenido");
    EXPECT_THROW(atomic_write(target, "x"), IoError);
    EXPECT_EQ(testing::read_text(target / "dentro.txt"), "contenido");
    // The temporary is removed after the failed rename; only the folder remains.
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"state.json"});
}

TEST(AtomicWriteTest, WithModeGivesExactlyThoseBits) {
    testing::TempDir tmp;
    auto target = tmp.path() / "tasks.md";
    testing::write_text(target, "viejo");
    // Bits the umask would take from a new file are given all the same.
    const mode_t old_mask = ::umask(077);
    for (const unsigned mode : {0600u, 0750u, 0444u}) {
        for (const bool flushed : {true, false}) {
            SCOPED_TRACE(fmt::format("{:o} flushed={}", mode, flushed));
            const std::string text = fmt::format("modo {:o}", mode);
            if (flushed) {
                atomic_write(target, text, {.mode = mode});
            } else {
                atomic_write(target, text, {.flush = false, .sweep = false, .mode = mode});
            }
            struct stat st {};
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            // 07777 keeps the permission bits with setuid, setgid and sticky, and drops the file
            // type.
            EXPECT_EQ(st.st_mode & 07777, mode);
            EXPECT_EQ(read_file(target), text);
            EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"tasks.md"});
        }
    }
    ::umask(old_mask);
}

TEST(ReleaseWaitsForDeviceTest, MountTableOptions) {
    const struct {
        const char* what;
        const char* table;
        bool discards;
    } cases[] = {
        {"file-system option", "26 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard,errors=remount-ro\n",
         true},
        {"mount option, no optional fields", "26 1 254:1 / /data rw,discard - xfs /dev/vdb rw\n", true},
        {"discard=sync", "26 1 254:1 / / rw - btrfs /dev/vda rw,discard=sync\n", true},
        {"discard=async does not wait", "26 1 254:1 / / rw - btrfs /dev/vda rw,ssd,discard=async\n", false},
        {"no discard", "26 1 254:1 / / rw,relatime - ext4 /dev/vda rw,nodiscard\n", false},
        {"another device discards",
         "26 1 254:1 / / rw - ext4 /dev/vda rw\n27 26 254:16 / /b rw - ext4 /dev/vdb discard\n", false},
        {"a bind mount of the device",
         "26 1 8:3 / / rw - ext4 /dev/sda3 rw\n40 26 254:1 /x /y rw - ext4 /dev/vda discard", true},
        {"a name that only contains the word", "26 1 254:1 / /discard rw - ext4 /dev/discard rw\n", false},
        {"a cut line", "26 1 254:1 / /\n", false},
        {"empty table", "", false},
    };
    // Every table is asked about device 254:1. "A cut line" has five fields and is skipped; in "a
    // name that only contains the word", the word is in the mount point and source, not in an
    // option.
    for (const auto& c : cases) EXPECT_EQ(fs_steps::mount_discards(c.table, 254, 1), c.discards) << c.what;
}

TEST(HoldReplacedFileTest, TheHeldFileKeepsItsTextAfterItsReplacement) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "t.md";
    atomic_write(file, "old\n");
    FileDescriptor held = hold_replaced_file(file);
    // kInvalid marks an empty descriptor; the hold must succeed for an existing regular file.
    ASSERT_NE(held.get(), FileDescriptor::kInvalid);
    atomic_write(file, "new\n", {.flush = false, .sweep = false});
    char buffer[16] = {};
    // The held descriptor reads the text from before the replacement.
    EXPECT_EQ(std::string(buffer, read_some(held, buffer, sizeof buffer)), "old\n");
    EXPECT_EQ(read_file(file), "new\n");
    EXPECT_EQ(hold_replaced_file(dir.path() / "missing.md").get(), FileDescriptor::kInvalid);
    // A folder also gives an empty descriptor instead of an error.
    EXPECT_EQ(hold_replaced_file(dir.path()).get(), FileDescriptor::kInvalid);
}

TEST(ReadFileTest, ContentAndErrors) {
    testing::TempDir tmp;
    auto file = tmp.path() / "datos.bin";
    std::string bytes;
    // 200000 bytes cycling through 0 to 250, NUL bytes included, so several 64 KiB reads are
    // needed and the content is not text.
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i % 251);
    testing::write_text(file, bytes);
    EXPECT_EQ(read_file(file), bytes);
    EXPECT_EQ(read_file_if_exists(file), bytes);

    auto missing = tmp.path() / "falta.txt";
    EXPECT_EQ(read_file_if_exists(missing), std::nullopt);
    try {
        read_file(missing);
        FAIL() << "read";
    } catch (const IoError& e) {
        EXPECT_TRUE(e.is_not_found());
        // The message is the OS text for ENOENT with its number appended.
        EXPECT_EQ(e.message(), "No such file or directory (os error 2)");
    }
    try {
        read_file(tmp.path());
        FAIL() << "read a folder";
    } catch (const IoError& e) {
        // A folder fails with the OS code EISDIR, not the custom error.
        EXPECT_EQ(e.os_error(), EISDIR);
    }
    // A missing parent folder also counts as missing.
    EXPECT_EQ(read_file_if_exists(missing / "x"), std::nullopt);
}

TEST(ReadFileTest, OnlyRegularFilesAndNeverBlocks) {
    testing::TempDir tmp;
    const fs::path fifo = tmp.path() / "tuberia.md";
    // With no writer, the FIFO's open returns at once under O_NONBLOCK and the type check refuses
    // it, so the test cannot hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const fs::path file = tmp.path() / "nota.md";
    testing::write_text(file, "texto");
    const fs::path link = tmp.path() / "enlace.md";
    fs::create_symlink(file, link);
    const fs::path dangling = tmp.path() / "roto.md";
    // A link to a name that does not exist.
    fs::create_symlink(tmp.path() / "nada", dangling);

    // A FIFO without a writer, a device and (when links are not followed) a
    // link all fail at once, with the same error.
    struct Case {
        fs::path path;
        Links links;
    } refused[] = {
        {fifo, Links::follow}, {"/dev/null", Links::follow}, {link, Links::no_follow}, {dangling, Links::no_follow}};
    for (const auto& c : refused) {
        try {
            read_file(c.path, c.links);
            ADD_FAILURE() << c.path;
        } catch (const IoError& e) {
            EXPECT_EQ(e.message(), "no es un archivo regular") << c.path;
            // The custom error carries no OS code, so os_error is 0.
            EXPECT_EQ(e.os_error(), 0) << c.path;
        }
        // read_file_if_exists turns only not-found into nullopt; these still throw.
        EXPECT_THROW(read_file_if_exists(c.path, c.links), IoError) << c.path;
    }
    // With the default links argument the link is followed and read.
    EXPECT_EQ(read_file(link), "texto");
    // A dangling link followed reaches a missing file, which counts as not found.
    EXPECT_EQ(read_file_if_exists(dangling), std::nullopt);
}

TEST(ReadFileTest, OpenRelativeToAFolder) {
    testing::TempDir tmp;
    testing::write_text(tmp.path() / "src/a.rs", "uno\n");
    fs::create_directories(tmp.path() / "src/dir");
    ASSERT_EQ(::mkfifo((tmp.path() / "src/pipe.rs").c_str(), 0644), 0);
    // Opened folder, so relative paths below resolve against its descriptor.
    const Folder root = Folder::open(tmp.path());
    ASSERT_TRUE(root.is_open());
    // Reads at most 16 bytes; a failed read gives an empty string.
    auto read_all = [](const FileDescriptor& fd) {
        char buf[16] = {};
        const auto n = ::read(fd.get(), buf, sizeof buf);
        return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    };
    EXPECT_EQ(read_all(open_regular_file_at(root, "src/a.rs")), "uno\n");
    // An absolute path does not depend on the folder.
    EXPECT_EQ(read_all(open_regular_file_at(Folder(), (tmp.path() / "src/a.rs").native())), "uno\n");
    EXPECT_THROW(open_regular_file_at(root, "src/missing.rs"), IoError);
    try {
        // A folder reached through the open folder still gives EISDIR.
        open_regular_file_at(root, "src/dir");
        ADD_FAILURE() << "a folder opened";
    } catch (const IoError& e) {
        EXPECT_EQ(e.os_error(), EISDIR);
    }
    try {
        open_regular_file_at(root, "src/pipe.rs");
        ADD_FAILURE() << "a FIFO opened";
    } catch (const IoError& e) {
        EXPECT_EQ(e.message(), "no es un archivo regular");
    }
}

TEST(ReadFileTest, OpenRelativeGivesTheSizeAndRefusesLinks) {
    testing::TempDir tmp;
    testing::write_text(tmp.path() / "sub/nota.md", "texto");
    // A relative link target resolves against the link's own folder, so it names sub/nota.md.
    fs::create_symlink("nota.md", tmp.path() / "sub/enlace.md");
    const Folder folder = Folder::open(tmp.path() / "sub");
    ASSERT_TRUE(folder.is_open());

    std::uint64_t size = 0;
    // "texto" is 5 bytes, reported through the size pointer.
    EXPECT_GE(open_regular_file_at(folder, "nota.md", Links::no_follow, &size).get(), 0);
    EXPECT_EQ(size, 5u);
    EXPECT_GE(open_regular_file_at(folder, "enlace.md", Links::follow).get(), 0);
    try {
        // With no_follow the link is refused with the same custom error as a FIFO.
        open_regular_file_at(folder, "enlace.md", Links::no_follow);
        ADD_FAILURE() << "a link followed";
    } catch (const IoError& e) {
        EXPECT_EQ(e.message(), "no es un archivo regular");
    }
}

TEST(AtomicWriteTest, TemporaryFilesHaveANameOfTheirOwnWithinTheLimitOfANameLength) {
    // Both examples keep the target's folder and put the pid and the name inside the temporary's
    // own name.
    EXPECT_EQ(temporary_path_of(fs::path("/a/b/state.json"), 4242), fs::path("/a/b/.velmora-doc-4242.state.json.tmp"));
    EXPECT_EQ(temporary_path_of(fs::path("llms.txt"), 7), fs::path(".velmora-doc-7.llms.txt.tmp"));
    // A name of 250 bytes (two-byte characters): the temporary name keeps the
    // first whole characters and a hash, and two such names stay apart.
    testing::TempDir tmp;
    std::string long_name;
    // 124 two-byte characters make 248 bytes; with "a.md" the name is 252 bytes, so the temporary
    // name must be shortened to fit 255.
    for (int i = 0; i < 124; ++i) long_name += "ñ";
    const std::string first = long_name + "a.md";
    const std::string second = long_name + "b.md";
    // 2147483647, the largest positive 32-bit value, gives the longest pid in decimal.
    const fs::path tmp_first = temporary_path_of(tmp.path() / first, 2147483647);
    EXPECT_LE(tmp_first.filename().string().size(), 255u);
    // The two names differ only after the cut, so only the hash keeps their temporaries apart.
    EXPECT_NE(tmp_first, temporary_path_of(tmp.path() / second, 2147483647));
    atomic_write(tmp.path() / first, "uno");
    // The write leaves only the long-named file.
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{first});
    // Found again by its target, whoever wrote it.
    testing::write_text(temporary_path_of(tmp.path() / first, 31337), "resto");
    // temporaries_of finds it by the target alone; the second target has none.
    EXPECT_EQ(temporaries_of(tmp.path() / first), std::vector<fs::path>{temporary_path_of(tmp.path() / first, 31337)});
    EXPECT_TRUE(temporaries_of(tmp.path() / second).empty());
}

// Which leftovers a write sweeps: ours of a dead writer of the same file, and
// the "<name>.tmp.<pid>" an earlier version gave that same file; never those
// of a running writer, of another file, nor a user's file of any other name.
TEST(AtomicWriteTest, SweepsTemporaryFilesOfProcessesThatNoLongerRun) {
    testing::TempDir tmp;
    const pid_t dead = testing::finished_process_id();
    // The parent runs while the test does, so its pid counts as a live writer.
    const pid_t alive = ::getppid();
    const std::vector<std::string> removed = {
        temp_of("m51.md", dead),             // a killed writer of m51.md
        fmt::format("m51.md.tmp.{}", dead),  // the same, of an earlier version
    };
    const std::vector<std::string> kept = {
        temp_of("m51.md", alive),             // a running writer
        fmt::format("m51.md.tmp.{}", alive),  // the same, of an earlier version
        temp_of("m52.md", dead),              // another file's: kept until m52.md is written
        fmt::format("m52.md.tmp.{}", dead),   // likewise
        fmt::format("m51.md.tmp.{}x", dead),  // not of this form
        fmt::format("informe.tmp.{}", dead),  // a user's file
        "m51.md.tmp.",
        fmt::format("registry.toml.{}.tmp", dead),  // the registry's form
    };
    for (const auto& name : removed) testing::write_text(tmp.path() / name, "resto");
    for (const auto& name : kept) testing::write_text(tmp.path() / name, "resto");

    // Writing m51.md removes exactly the names in removed and keeps every name in kept.
    atomic_write(tmp.path() / "m51.md", "nuevo");
    auto expected = kept;
    expected.push_back("m51.md");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(tmp.path()), expected);

    const fs::path registry = tmp.path() / "registry.toml";
    // With a temporary name of the registry's form given, writing registry.toml also sweeps a dead
    // writer's file of that form, the last entry of kept.
    atomic_write(registry, "projects = []\n",
                 {.temporary = tmp.path() / fmt::format("registry.toml.{}.tmp", ::getpid())});
    EXPECT_FALSE(fs::exists(tmp.path() / kept.back()));
    EXPECT_EQ(read_file(registry), "projects = []\n");
}

TEST(AtomicWriteTest, SweepsAFolderAtOnce) {
    testing::TempDir tmp;
    const pid_t dead = testing::finished_process_id();
    const pid_t alive = ::getppid();
    const std::vector<std::string> removed = {temp_of("T-001.md", dead), temp_of("T-002.md", dead),
                                              fmt::format("T-003.md.tmp.{}", dead)};
    // This process's own pid is a live writer too, so its temporary stays.
    const std::vector<std::string> kept = {temp_of("T-004.md", alive),
                                           temp_of("T-004.md", ::getpid()),
                                           fmt::format("T-008.md.tmp.{}", dead),  // not a file written there
                                           fmt::format("informe.tmp.{}", dead),
                                           fmt::format(".tmp.{}", dead),
                                           fmt::format("T-003.md.tmp.0{}", dead),
                                           fmt::format(".velmora-doc-{}.tmp", dead),
                                           "T-006.md.tmp.x",
                                           "T-007.md"};
    for (const auto& name : removed) testing::write_text(tmp.path() / name, "resto");
    for (const auto& name : kept) testing::write_text(tmp.path() / name, "resto");
    // The predicate names the files written in the folder: the dead T-001 and T-002 temporaries
    // go, and of the ".tmp.<pid>" form only T-003.md's does, since T-008.md is not named.
    remove_dead_temporaries_in(tmp.path(), [](std::string_view name) { return name == "T-003.md"; });
    auto expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(tmp.path()), expected);

    // Without the names written there, no name of an earlier version goes.
    testing::write_text(tmp.path() / removed[2], "resto");
    // Without a predicate, the ".tmp.<pid>" form is kept.
    remove_dead_temporaries_in(tmp.path());
    EXPECT_TRUE(fs::exists(tmp.path() / removed[2]));

    // The unflushed writer leaves the sweeping to its caller.
    testing::write_text(tmp.path() / removed[0], "resto");
    // An unflushed write without sweeping leaves a dead writer's temporary in place.
    atomic_write(tmp.path() / "T-001.md", "nuevo", {.flush = false, .sweep = false});
    EXPECT_TRUE(fs::exists(tmp.path() / removed[0]));
}

TEST(AtomicWriteTest, SweepsOneFileWithoutWritingIt) {
    testing::TempDir tmp;
    const pid_t dead = testing::finished_process_id();
    const std::vector<std::string> kept = {temp_of("index.md", ::getppid()), temp_of("other.md", dead),
                                           fmt::format("other.md.tmp.{}", dead), "index.md"};
    testing::write_text(tmp.path() / temp_of("index.md", dead), "resto");
    testing::write_text(tmp.path() / fmt::format("index.md.tmp.{}", dead), "resto");
    for (const auto& name : kept) testing::write_text(tmp.path() / name, "resto");
    // Sweeps only index.md's dead temporaries, leaving other.md's and a live writer's.
    remove_dead_temporaries_of(tmp.path() / "index.md");
    auto expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(tmp.path()), expected);
    // The target itself is neither written nor removed.
    EXPECT_EQ(read_file(tmp.path() / "index.md"), "resto");
}

TEST(CreateFoldersTest, ParentsAndExisting) {
    testing::TempDir tmp;
    create_folders(tmp.path() / "a" / "b" / "c");
    EXPECT_TRUE(fs::is_directory(tmp.path() / "a" / "b" / "c"));
    // Creating a folder that already exists is not an error.
    create_folders(tmp.path() / "a" / "b");
    testing::write_text(tmp.path() / "archivo", "x");
    // A regular file in the way of a parent fails with IoError.
    EXPECT_THROW(create_folders(tmp.path() / "archivo" / "d"), IoError);
}

}  // namespace
}  // namespace zorv::platform

namespace zorv::platform {
namespace {

TEST(RunningExecutableTest, IsThisTestProgram) {
    const std::filesystem::path exe = running_executable();
    EXPECT_TRUE(exe.is_absolute());
    // Expects the test binary's name.
    EXPECT_EQ(exe.stem(), "zorv_unit_tests");
    EXPECT_TRUE(is_file(exe));
}

}  // namespace
}  // namespace zorv::platform
