// What run_process does alike on every system, with the child of
// platform/process_test_child.hpp.
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include "platform/process_steps.hpp"
#include "platform/process_test_child.hpp"

namespace zorv::platform {
namespace {

using namespace std::chrono_literals;

// The child's text has no line end, so this checks the bytes come back exactly as written, and
// that exit code 3 is reported as given.
TEST(RunProcessTest, CapturesBothStreamsAndExitCode) {
    auto r = run_process(child_doing({"print:sin salto", "eprint:al error\n", "exit:3"}));
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.stdout_bytes, "sin salto");
    EXPECT_EQ(r.stderr_bytes, "al error\n");
    EXPECT_FALSE(r.stdout_truncated);
    EXPECT_FALSE(r.stderr_truncated);
}

TEST(RunProcessTest, LargeOutputOnBothStreamsAtOnce) {
    // Both streams are written, each far beyond a pipe's buffer.
    auto r = run_process(child_doing({"both:5000000"}));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_bytes, std::string(5000000, 'o'));
    EXPECT_EQ(r.stderr_bytes, std::string(5000000, 'e'));
}

TEST(RunProcessTest, CaptureLimitKeepsTheFirstBytes) {
    auto small = child_doing({"print:0123456789", "eprint:abcdefghij"});
    small.capture_limit = 4;
    auto r = run_process(small);
    EXPECT_EQ(r.stdout_bytes, "0123");
    EXPECT_EQ(r.stderr_bytes, "abcd");
    EXPECT_TRUE(r.stdout_truncated);
    EXPECT_TRUE(r.stderr_truncated);

    // Exactly at the limit is not truncated.
    small.capture_limit = 10;
    // Ten bytes against a limit of ten drop nothing, so no truncation is flagged.
    r = run_process(small);
    EXPECT_EQ(r.stdout_bytes, "0123456789");
    EXPECT_FALSE(r.stdout_truncated);

    // Output beyond the limit is still read, so the child is never blocked.
    auto big = child_doing({"print:ab", "out:3000000", "exit:7"});
    big.capture_limit = 2;
    // The 3,000,002 bytes far exceed the limit of 2. Exit code 7 shows the child ran to its end
    // rather than being stuck on a full pipe.
    r = run_process(big);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.stdout_bytes, "ab");
    EXPECT_TRUE(r.stdout_truncated);
    EXPECT_FALSE(r.stderr_truncated);
}

TEST(RunProcessTest, LargeCaptureUpToItsCap) {
    // Past 64 KiB a capture takes its room up to the cap at once: the bytes
    // must come out the same, cut at the cap.
    struct Case {
        std::size_t limit;
        std::size_t printed;
    };
    // These cases print over the cap (5M vs 3M), exactly at it (3M), under an 8 MiB cap (1.5M),
    // and just under a cap past 64 KiB (65,536 vs 70,000).
    for (const Case c :
         {Case{3'000'000, 5'000'000}, Case{3'000'000, 3'000'000}, Case{8'388'608, 1'500'000}, Case{70'000, 65'536}}) {
        auto o = child_doing({"both:" + std::to_string(c.printed)});
        o.capture_limit = c.limit;
        auto r = run_process(o);
        ASSERT_FALSE(r.timed_out);
        const std::size_t kept = std::min(c.limit, c.printed);
        // Comparing with == keeps megabyte strings out of a failure message, which prints only the
        // case's two numbers.
        EXPECT_TRUE(r.stdout_bytes == std::string(kept, 'o')) << c.limit << " " << c.printed;
        EXPECT_TRUE(r.stderr_bytes == std::string(kept, 'e')) << c.limit << " " << c.printed;
        EXPECT_EQ(r.stdout_truncated, c.printed > c.limit) << c.limit << " " << c.printed;
        EXPECT_EQ(r.stderr_truncated, c.printed > c.limit) << c.limit << " " << c.printed;
    }
}

TEST(OutputSinkTest, PiecesOfEverySizeKeepTheirOrder) {
    std::string bytes;
    bool truncated = false;
    process_steps::OutputSink sink{&bytes, &truncated, 2'500'000};
    std::string want;
    // Piece sizes follow n*7 % 200003 + 1 (1, 8, 57, 400, ...), mixing tiny and large pieces. Each
    // piece uses a new letter, so any reordering shows.
    for (std::size_t i = 0, n = 1; want.size() < 3'000'000; ++i, n = n * 7 % 200'003 + 1) {
        const std::string piece(n, static_cast<char>('a' + i % 26));
        sink.keep(piece.data(), piece.size());
        want += piece;
    }
    // About 3,000,000 bytes pass a limit of 2,500,000: the first 2.5M are kept and truncation is
    // set.
    EXPECT_TRUE(bytes == want.substr(0, 2'500'000));
    EXPECT_TRUE(truncated);
}

TEST(RunProcessTest, StdinPipeIsFedAndClosed) {
    std::string data;
    // About 3 MB with non-ASCII bytes, more than a pipe holds, so input must be fed while output
    // is read.
    for (int i = 0; data.size() < 3'000'000; ++i) data += "línea " + std::to_string(i) + "\n";
    auto o = child_doing({"cat"});
    o.stdin_mode = StdinMode::Pipe;
    o.stdin_data = data;
    auto r = run_process(o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.stdout_bytes == data);

    // Empty input: the child sees the end at once.
    o.stdin_data.clear();
    r = run_process(o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_bytes, "");
}

TEST(RunProcessTest, NullStdinAndNullOutput) {
    auto r = run_process(child_doing({"cat"}));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);

    auto quiet = child_doing({"print:fuera", "eprint:error"});
    quiet.stdout_mode = OutputMode::Null;
    quiet.stderr_mode = OutputMode::Null;
    r = run_process(quiet);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_bytes, "");
    EXPECT_EQ(r.stderr_bytes, "");
}

TEST(RunProcessTest, ZeroTimeoutKillsARunningChild) {
    auto o = child_doing({"sleep:30000"});
    o.timeout = 0ms;
    auto r = run_process(o);
    // A killed, timed-out child reports no exit code.
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.exit_code.has_value());
}

}  // namespace
}  // namespace zorv::platform
