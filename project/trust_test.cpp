/*
 * Tests of the trust store and the adapter fingerprint. The TrustTest fixture points the per-user
 * directory at a fresh temporary folder and makes a project root beside it, so each test starts
 * with no store file. Tests write the store text directly to set up exact contents, including
 * damaged ones, then check what is_adapter_trusted, load_trust_store, trust_adapter and
 * untrust_adapter make of it. Others pin down the fingerprint JSON, the TOML writer and reader,
 * recovery from an interrupted replace, the backup of a damaged store, and that changes made while
 * the lock is held elsewhere are kept.
 */
#include "project/trust.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <functional>

#include "project/config.hpp"
#include "platform/lock.hpp"
#include "platform/path_text.hpp"
#include "project/error.hpp"
#include "util/hash.hpp"
#include "tests/support/e2e.hpp"
#include "tests/support/env.hpp"
#include "tests/support/special_files.hpp"

namespace zorv::project {
namespace {

namespace fs = std::filesystem;
using zorv::testing::TempDir;
using zorv::testing::write_text;

// Fixture for tests that touch the per-user directory; FingerprintTest and TrustStoreToml need
// none and use plain TEST.
class TrustTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The user folder is not created here, so a test can check that withdrawing from a missing
        // store does not create it.
        user_ = tmp_.path() / "user";
        zorv::testing::ScopedEnv::set("VELMORA_DOC_CONFIG_DIR", user_.string());
        root_ = tmp_.path() / "repo";
        fs::create_directories(root_);
    }
    // Writes the store file directly, without trust_adapter's lock or temporary file, so a test
    // controls its exact bytes.
    void write_store(const std::string& text) { write_text(user_ / "trusted-adapters.toml", text); }
    // The root as a literal string: a Windows path's backslashes are no escapes there.
    std::string entry(const std::string& root, const std::string& name, const std::string& hash) {
        return "[[adapter]]\nroot = '" + root + "'\nname = \"" + name + "\"\nhash = \"" + hash + "\"\n";
    }

    TempDir tmp_;
    fs::path user_;
    fs::path root_;
    zorv::testing::ScopedEnv env_{"VELMORA_DOC_CONFIG_DIR"};
};

// A headless definition (the default mode, as the fingerprint JSON at 148 shows) that matches no
// predefined adapter, so its trust can come only from the store.
AdapterConfig custom() {
    AdapterConfig a;
    a.command = "my-agent";
    a.args = {"--go"};
    return a;
}

// The fingerprint JSON has sorted keys and no spaces. A missing command is null, and empty env and
// interactive_args still appear.
TEST(FingerprintTest, CompactSortedJson) {
    EXPECT_EQ(adapter_fingerprint_json(builtin_adapters().at("manual")),
              R"({"args":[],"command":null,"env":{},"interactive_args":[],"mode":"export","stdin":false})");
    AdapterConfig a;
    a.command = "";
    a.args = {"a\"b\\c/d", "\b\t\n\f\r\x01\x1f\x7f", "ñ✓"};
    a.env = {{"Z", "1"}, {"A", "2"}};
    a.prompt_on_stdin = true;
    // Model, time-out and the trusted flag are left out of the fingerprint, so changing them keeps
    // an approval.
    a.model = "ignored";
    a.timeout_secs = 3;
    a.trusted = true;
    EXPECT_EQ(adapter_fingerprint_json(a),
              "{\"args\":[\"a\\\"b\\\\c/d\",\"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\",\"ñ✓\"],\"command\":\"\","
              "\"env\":{\"A\":\"2\",\"Z\":\"1\"},\"interactive_args\":[],\"mode\":\"headless\",\"stdin\":true}");
    EXPECT_EQ(adapter_fingerprint(a), util::hash_bytes(adapter_fingerprint_json(a)));
    EXPECT_EQ(adapter_fingerprint(a).size(), 64u);
    AdapterConfig no_command = a;
    no_command.command.reset();
    // A missing command (null) and an empty command ("") give different fingerprints.
    EXPECT_NE(adapter_fingerprint(a), adapter_fingerprint(no_command));
}

// No store exists here, so every result comes from export mode or a match with a predefined
// definition. The name "renamed" shows that names are not compared.
TEST_F(TrustTest, CopiesOfPredefinedAdapters) {
    const auto builtins = builtin_adapters();
    auto claude = builtins.at("claude");
    struct Case {
        const char* name;
        std::function<void(AdapterConfig&)> change;
        bool trusted;
    };
    const Case cases[] = {
        {"unchanged copy", [](AdapterConfig&) {}, true},
        {"model changed", [](AdapterConfig& a) { a.model = "opus"; }, true},
        {"timeout changed", [](AdapterConfig& a) { a.timeout_secs = 10; }, true},
        {"trusted flag off", [](AdapterConfig& a) { a.trusted = false; }, true},
        {"interactive args removed", [](AdapterConfig& a) { a.interactive_args.clear(); }, true},
        {"command changed", [](AdapterConfig& a) { a.command = "claude2"; }, false},
        {"command removed", [](AdapterConfig& a) { a.command.reset(); }, false},
        {"args changed", [](AdapterConfig& a) { a.args.push_back("--x"); }, false},
        {"env added", [](AdapterConfig& a) { a.env["K"] = "v"; }, false},
        {"stdin changed", [](AdapterConfig& a) { a.prompt_on_stdin = false; }, false},
        {"interactive args changed", [](AdapterConfig& a) { a.interactive_args = {"x"}; }, false},
        {"export mode always",
         [](AdapterConfig& a) {
             a.mode = AdapterMode::Export;
             a.command = "rm";
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy, so the changes do not add up.
        auto a = claude;
        c.change(a);
        EXPECT_EQ(is_adapter_trusted(root_, "renamed", a), c.trusted);
    }
    // Any name, any predefined definition.
    EXPECT_TRUE(is_adapter_trusted(root_, "mine", builtins.at("codex")));
    EXPECT_TRUE(is_builtin_adapter(builtins.at("goose")));
    EXPECT_FALSE(is_adapter_trusted(root_, "mine", custom()));
}

TEST_F(TrustTest, StoreEntries) {
    auto a = custom();
    auto key = trust_root_key(root_);
    auto hash = adapter_fingerprint(a);
    EXPECT_EQ(key, fs::canonical(root_).string());

    // Each of the three entries differs from the asked-for root, name or hash in exactly one
    // field, so none of them approves.
    write_store(entry("/other", "mine", hash) + entry(key, "other", hash) + entry(key, "mine", std::string(64, '0')));
    EXPECT_FALSE(is_adapter_trusted(root_, "mine", a));

    write_store(entry("/other", "mine", hash) + entry(key, "mine", hash));
    EXPECT_TRUE(is_adapter_trusted(root_, "mine", a));
    // The same root through another form of its path.
    if (!testing::make_directory_symlink(root_, tmp_.path() / "link")) GTEST_SKIP() << testing::kNoSymlinks;
    // The path through the symlink plus "." canonicalises to the same key, so the stored approval
    // still applies.
    EXPECT_TRUE(is_adapter_trusted(tmp_.path() / "link" / ".", "mine", a));
    // Changing the model or time-out keeps the approval; changing args drops it.
    auto b = a;
    b.model = "m";
    b.timeout_secs = 1;
    EXPECT_TRUE(is_adapter_trusted(root_, "mine", b));
    b.args.push_back("--more");
    EXPECT_FALSE(is_adapter_trusted(root_, "mine", b));

    // Reading only leaves the file as it is: both entries are still there, in file order.
    auto store = load_trust_store();
    ASSERT_EQ(store.adapter.size(), 2u);
    EXPECT_EQ(store.adapter[1], (TrustEntry{key, "mine", hash}));
}

TEST_F(TrustTest, DamagedStoreApprovesNothing) {
    auto a = custom();
    auto key = trust_root_key(root_);
    auto hash = adapter_fingerprint(a);
    const std::string good = entry(key, "mine", hash);
    // Every text here makes the whole store empty, which drops even the good entry written before
    // or after the damage.
    const std::string damaged[] = {
        good + "[[adapter]]\nroot = \"r\"\nname = \"n\"\n",  // an entry without hash
        "adapter = 1\n" + good,                              // not TOML: key defined twice
        good + "[[adapter]]\nroot = 1\nname = \"n\"\nhash = \"h\"\n",
        "adapter = \"x\"\n",
        "\xff\xfe",
    };
    for (const auto& text : damaged) {
        SCOPED_TRACE(text);
        write_store(text);
        EXPECT_TRUE(load_trust_store().adapter.empty());
        EXPECT_FALSE(is_adapter_trusted(root_, "mine", a));
    }
    fs::remove(user_ / "trusted-adapters.toml");
    // A folder in place of the store file cannot be read as text, and this too must approve
    // nothing.
    fs::create_directories(user_ / "trusted-adapters.toml");  // unreadable: a folder
    EXPECT_FALSE(is_adapter_trusted(root_, "mine", a));
}

TEST_F(TrustTest, StoreForms) {
    // Empty text, or text without an adapter key, gives an empty store rather than an error.
    EXPECT_TRUE(parse_trust_store("").adapter.empty());
    EXPECT_TRUE(parse_trust_store("other = 1\n").adapter.empty());
    auto s = parse_trust_store(
        "adapter = [[\"r\", \"n\", \"h\", \"extra\"], {root = \"r2\", name = \"n2\", hash = \"h2\", x = 1}]\n");
    ASSERT_EQ(s.adapter.size(), 2u);
    EXPECT_EQ(s.adapter[0], (TrustEntry{"r", "n", "h"}));
    EXPECT_EQ(s.adapter[1], (TrustEntry{"r2", "n2", "h2"}));
    // An array entry with fewer than three items lacks the hash and throws.
    EXPECT_THROW(parse_trust_store("adapter = [[\"r\", \"n\"]]\n"), CoreError);
}

TEST_F(TrustTest, LoadConfigMarksFromStore) {
    const std::string text =
        "[project]\nid = \"p\"\nname = \"n\"\n[agent.adapters.mine]\ncommand = \"my-agent\"\nargs = [\"--go\"]\n";
    write_text(root_ / "velmora-doc.toml", text);
    // load_config sets each adapter's trusted flag from the store, so writing a matching entry
    // turns it on.
    EXPECT_FALSE(load_config(root_ / "velmora-doc.toml").agent.adapters.at("mine").trusted);
    write_store(entry(trust_root_key(root_), "mine", adapter_fingerprint(custom())));
    EXPECT_TRUE(load_config(root_ / "velmora-doc.toml").agent.adapters.at("mine").trusted);
}

TEST(TrustStoreToml, RoundTripsThroughTheReader) {
    TrustStore store;
    store.adapter = {
        {"/home/a \"b\" c\\d/ñandú ✓", "mine", std::string(64, 'a')},
        {"/tmp/x\ty\x7f\x01", "n\"ame", std::string(64, 'b')},
        {"/r", "", ""},
    };
    const std::string text = write_trust_store_toml(store);
    // Entries are separated by a blank line, so the text before the first "\n\n" is exactly the
    // first entry. Quotes and backslashes are escaped, and non-ASCII characters stay raw.
    EXPECT_EQ(text.substr(0, text.find("\n\n")),
              "[[adapter]]\nroot = \"/home/a \\\"b\\\" c\\\\d/ñandú ✓\"\nname = "
              "\"mine\"\nhash = \"" +
                  std::string(64, 'a') + "\"");
    // Roots read back with the system's separators (on Windows a "/" an older
    // version wrote is read as "\\").
    TrustStore read_back = store;
    // The reader passes roots through native_separators, so the expected value is changed the same
    // way before comparing.
    for (auto& entry : read_back.adapter) entry.root = platform::native_separators(entry.root);
    EXPECT_EQ(parse_trust_store(text), read_back);
    EXPECT_EQ(write_trust_store_toml(TrustStore{}), "adapter = []\n");
    EXPECT_EQ(parse_trust_store(write_trust_store_toml(TrustStore{})), TrustStore{});
}

TEST_F(TrustTest, ApprovingAndWithdrawing) {
    const fs::path store_file = user_ / "trusted-adapters.toml";
    auto a = custom();
    const auto key = trust_root_key(root_);
    const auto hash = adapter_fingerprint(a);

    // Nothing to withdraw: no file is created (not even the folder).
    EXPECT_FALSE(untrust_adapter(root_, "mine"));
    // Withdrawing with no store writes nothing, not even the per-user folder.
    EXPECT_FALSE(fs::exists(user_));

    trust_adapter(root_, "mine", a);
    trust_adapter(root_, "other", a);
    trust_adapter(tmp_.path() / "elsewhere", "mine", a);
    EXPECT_TRUE(is_adapter_trusted(root_, "mine", a));
    // A second approval of the same root and name replaces the first and goes last.
    auto b = a;
    b.args = {"--changed"};
    // The entry with the old hash for (root_, "mine") is removed and the new one is appended,
    // giving the order checked below.
    trust_adapter(root_, "mine", b);
    auto store = load_trust_store();
    ASSERT_EQ(store.adapter.size(), 3u);
    EXPECT_EQ(store.adapter[0], (TrustEntry{key, "other", hash}));
    EXPECT_EQ(store.adapter[1].name, "mine");
    EXPECT_EQ(store.adapter[1].root, (tmp_.path() / "elsewhere").string());  // kept as given: it does not exist
    EXPECT_EQ(store.adapter[2], (TrustEntry{key, "mine", adapter_fingerprint(b)}));
    EXPECT_FALSE(is_adapter_trusted(root_, "mine", a));
    EXPECT_TRUE(is_adapter_trusted(root_, "mine", b));

    // A name without an approval leaves the file untouched, but not what a
    // killed writer left beside it.
    const std::string before = zorv::testing::read_text(store_file);
    // A temporary file beside the store, as a writer would leave it; the test expects
    // untrust_adapter to remove it even when it writes nothing.
    const fs::path leftover = user_ / "trusted-adapters.toml.999999999.tmp";
    write_text(leftover, "a medias");
    EXPECT_FALSE(untrust_adapter(root_, "nobody"));
    EXPECT_EQ(zorv::testing::read_text(store_file), before);
    EXPECT_FALSE(fs::exists(leftover));

    EXPECT_TRUE(untrust_adapter(root_, "mine"));
    EXPECT_TRUE(untrust_adapter(root_, "other"));
    EXPECT_TRUE(untrust_adapter(tmp_.path() / "elsewhere", "mine"));
    EXPECT_FALSE(untrust_adapter(root_, "mine"));
    // After every entry is withdrawn the file remains and holds the empty-store form.
    EXPECT_EQ(zorv::testing::read_text(store_file), "adapter = []\n");
    // Only the store remains in the folder: no temporary file is left.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(user_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // The lock file stays after use; only temporary files are cleared.
    EXPECT_EQ(names, (std::vector<std::string>{"trusted-adapters.lock", "trusted-adapters.toml"}));
}

// Where the system has no atomic replace, a change cut short can leave no
// store for a moment, the new text whole in its temporary file: approvals
// are read from there, and the next change keeps them.
TEST_F(TrustTest, AReplaceCutShortKeepsTheApprovals) {
    const fs::path store_file = user_ / "trusted-adapters.toml";
    const auto a = custom();
    trust_adapter(root_, "mine", a);
    const std::string text = zorv::testing::read_text(store_file);
    const fs::path whole = user_ / "trusted-adapters.toml.999999.tmp";
    // Imitates a replace cut short: the store is gone and its whole text sits under a temporary
    // name.
    fs::rename(store_file, whole);
    // A second temporary file holds only the first 12 bytes; the recovered approvals must come
    // from the whole one.
    write_text(user_ / "trusted-adapters.toml.999998.tmp", text.substr(0, 12));

    // Asked about every adapter of a project, the store is read each time and
    // its recovery said once.
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(is_adapter_trusted(root_, "mine", a));
    for (const char* name : {"dos", "tres", "cuatro", "cinco"}) EXPECT_FALSE(is_adapter_trusted(root_, name, a));
    EXPECT_TRUE(is_adapter_trusted(root_, "mine", a));
    // Six reads print the recovery notice only once, and each read still finds the approval.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "aviso: faltaba " + store_file.string() + "; se recuperó " + whole.string() + "\n");

    ::testing::internal::CaptureStderr();
    trust_adapter(root_, "other", a);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(is_adapter_trusted(root_, "mine", a));
    EXPECT_TRUE(is_adapter_trusted(root_, "other", a));
    // The next change writes a real store holding both approvals and removes the temporary file it
    // recovered from.
    EXPECT_FALSE(fs::exists(whole));
}

// A change waits for the lock beside the store, and reads the store only once
// it holds it, so a change made meanwhile is kept.
TEST_F(TrustTest, ChangesWaitForTheStoreLock) {
    const fs::path store_file = user_ / "trusted-adapters.toml";
    auto a = custom();
    trust_adapter(root_, "first", a);
    // While the test holds the lock, the approving and withdrawing threads must wait for it.
    auto held = platform::FileLock::try_lock(user_ / "trusted-adapters.lock");
    ASSERT_TRUE(held);
    std::thread approve([&] { trust_adapter(root_, "second", a); });
    std::thread withdraw([&] { EXPECT_TRUE(untrust_adapter(root_, "first")); });
    // Gives both threads time to reach the lock before the store is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Meanwhile, another holder of the lock approves a third adapter.
    auto store = load_trust_store();
    // Neither thread has written yet: the store still holds only "first".
    ASSERT_EQ(store.adapter.size(), 1u);
    store.adapter.push_back(TrustEntry{trust_root_key(root_), "third", adapter_fingerprint(a)});
    write_text(store_file, write_trust_store_toml(store));
    held->release();
    approve.join();
    withdraw.join();
    std::vector<std::string> names;
    for (const auto& e : load_trust_store().adapter) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    // "third" survives and "first" is gone, so each thread read the store only after it got the
    // lock.
    EXPECT_EQ(names, (std::vector<std::string>{"second", "third"}));
}

TEST_F(TrustTest, DamagedStoreIsKeptAsideBeforeApproving) {
    const fs::path store_file = user_ / "trusted-adapters.toml";
    const fs::path backup = user_ / "trusted-adapters.toml.bak";
    auto a = custom();
    const std::string damaged = entry("/p", "x", std::string(64, '1')) + "[[adapter]]\nroot = \"r\"\nname = \"n\"\n";
    // A backup that already exists is overwritten by the damaged store's text.
    write_text(backup, "older copy");
    write_store(damaged);

    // Withdrawing from a damaged store removes nothing and writes nothing.
    EXPECT_FALSE(untrust_adapter(root_, "x"));
    // A damaged store reads as empty, so nothing is removed and the file stays byte for byte.
    EXPECT_EQ(zorv::testing::read_text(store_file), damaged);

    ::testing::internal::CaptureStderr();
    trust_adapter(root_, "mine", a);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "aviso: " + store_file.string() + " estaba dañado; se guardó una copia en " + backup.string() + "\n");
    EXPECT_EQ(zorv::testing::read_text(backup), damaged);
    auto store = load_trust_store();
    ASSERT_EQ(store.adapter.size(), 1u);
    EXPECT_EQ(store.adapter[0].name, "mine");

    // A readable store is not copied.
    ::testing::internal::CaptureStderr();
    trust_adapter(root_, "other", a);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The second approval reads the store cleanly, so the backup from before is left as it was.
    EXPECT_EQ(zorv::testing::read_text(backup), damaged);
}

TEST_F(TrustTest, PerUserFolderThatCannotBeCreated) {
    write_text(tmp_.path() / "file", "");
    // A path under a regular file cannot be created as a folder, so creating the per-user
    // directory fails.
    zorv::testing::ScopedEnv::set("VELMORA_DOC_CONFIG_DIR", (tmp_.path() / "file" / "sub").string());
    try {
        trust_adapter(root_, "mine", custom());
        FAIL() << "no error";
    } catch (const CoreError& e) {
        // That failure reaches the caller as a CoreError of kind Io rather than as a platform
        // error.
        EXPECT_EQ(e.kind(), CoreErrorKind::Io);
    }
}

}  // namespace
}  // namespace zorv::project
