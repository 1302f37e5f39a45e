#pragma once
// The inventory: the result of one scan of a repository, saved as
// `inventory.json` in the working area, and its JSON text (writer and strict
// reader).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_writer.hpp"

namespace zorv::scan {

struct LanguageStats {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t lines = 0;

    bool operator==(const LanguageStats&) const = default;
};

struct Marker {
    std::string kind;
    std::string path;
    std::uint32_t line = 0;
    std::string text;

    bool operator==(const Marker&) const = default;
};

// The markers of an inventory, in order. A repository may hold millions, so
// they are kept packed: their texts in large shared blocks, and the kind and
// path named by number, one path for a run of markers of the same file. Each
// element reads as a `Marker` value; the views below read one without copying.
class MarkerList {
public:
    using value_type = Marker;
    using size_type = std::size_t;

    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Marker;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Marker;

        const_iterator() = default;
        Marker operator*() const { return (*list_)[index_]; }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++index_;
            return before;
        }
        bool operator==(const const_iterator& other) const { return index_ == other.index_; }

    private:
        friend class MarkerList;
        const_iterator(const MarkerList* list, std::size_t index) : list_(list), index_(index) {}
        const MarkerList* list_ = nullptr;
        std::size_t index_ = 0;
    };
    using iterator = const_iterator;

    MarkerList() = default;
    MarkerList(std::initializer_list<Marker> markers);
    MarkerList(const MarkerList& other);
    MarkerList(MarkerList&& other) noexcept;
    MarkerList& operator=(const MarkerList& other);
    MarkerList& operator=(MarkerList&& other) noexcept;  // leaves `other` empty
    MarkerList& operator=(std::initializer_list<Marker> markers);
    ~MarkerList() = default;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear();
    void push_back(const Marker& marker) { append(marker.kind, marker.path, marker.line, marker.text); }
    void append(std::string_view kind, std::string_view path, std::uint32_t line, std::string_view text);

    Marker operator[](std::size_t index) const;
    Marker at(std::size_t index) const;  // throws std::out_of_range
    // Views of one marker's texts, valid until the list changes.
    std::string_view kind(std::size_t index) const { return kinds_[entry(index).kind]; }
    std::string_view path(std::size_t index) const;
    std::uint32_t line(std::size_t index) const { return entry(index).line; }
    std::string_view text(std::size_t index) const;

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

    bool operator==(const MarkerList& other) const;

private:
    struct Entry {
        std::uint32_t kind;  // index in kinds_
        std::uint32_t path;  // index in path_ends_
        std::uint32_t line;
        std::uint32_t text_size;
        std::uint32_t text_block;  // index in text_blocks_
        std::uint32_t text_at;     // offset in that block
    };
    // Entries and texts live in blocks that never move and double in size as
    // the list grows; the large ones are offered to the system for huge pages,
    // so that millions of markers cost a few page faults, not tens of thousands.
    struct FreeBlock {
        void operator()(void* block) const noexcept;
    };
    using Block = std::unique_ptr<char[], FreeBlock>;
    static Block new_block(std::size_t bytes);
    static constexpr std::size_t kFirstEntries = 64;  // entries in the first block; block k holds 64 << k

    Entry* entry_slot(std::size_t index) const;
    const Entry& entry(std::size_t index) const { return *entry_slot(index); }
    std::uint32_t kind_id(std::string_view kind);
    std::uint32_t path_id(std::string_view path);
    void store_text(std::string_view text, Entry& entry);

    std::size_t size_ = 0;
    std::vector<Block> entry_blocks_;
    std::vector<std::string> kinds_;      // each kind once, mostly
    std::string path_bytes_;              // the paths, one after the other
    std::vector<std::size_t> path_ends_;  // where each path ends in path_bytes_
    std::vector<Block> text_blocks_;
    std::size_t text_block_size_ = 0;  // of the last text block
    std::size_t text_used_ = 0;        // bytes used in it
};

struct GitStats {
    std::uint32_t commits_analyzed = 0;
    std::optional<std::string> last_commit;
    std::vector<std::string> authors;
    std::map<std::string, std::uint32_t> hotspots;  // ordered by key bytes

    bool operator==(const GitStats&) const = default;
};

struct OpenSpecInventory {
    std::string path;
    std::vector<std::string> capabilities;
    std::vector<std::string> changes_active;
    std::vector<std::string> changes_archived;

    bool operator==(const OpenSpecInventory&) const = default;
};

struct ModuleInfo {
    std::string name;
    std::string path;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::vector<std::string> languages;
    bool has_tests = false;
    bool recursive = true;
    std::uint64_t code_files = 0;

    bool operator==(const ModuleInfo&) const = default;
};

struct Inventory {
    std::uint32_t version = 1;
    std::string generated_at;
    std::string project_root;
    std::uint64_t total_files = 0;
    std::uint64_t total_bytes = 0;
    std::map<std::string, LanguageStats> languages;  // ordered by key bytes
    std::vector<std::string> manifests;
    std::vector<std::string> frameworks;
    std::vector<std::string> entrypoints;
    std::vector<std::string> test_files;
    std::vector<std::string> test_frameworks;
    std::vector<std::string> disabled_tests;
    std::vector<std::string> ci_files;
    std::vector<std::string> doc_files;
    MarkerList markers;
    std::optional<GitStats> git;
    std::optional<OpenSpecInventory> openspec;
    std::vector<ModuleInfo> modules;

    bool operator==(const Inventory&) const = default;
};

// The pretty text of an inventory: two-space indentation, keys in declaration
// order, absent values as null, no line break after the final "}". Cannot fail.
std::string serialize_inventory(const Inventory& inventory);
// The same text, handed to `sink` piece by piece as it is written (pieces of
// about a mebibyte), so that a large inventory is never held whole in memory.
// The sink may be called on another thread, one piece after the other, in
// order, and always before this returns; what it throws comes out of here.
void serialize_inventory(const Inventory& inventory, const std::function<void(std::string_view)>& sink);

// Reads the text of a whole inventory file (object or array form of every
// record). Throws CoreError::json with a message such as
// "missing field `version` at line 3 column 1".
Inventory parse_inventory(std::string_view text);

// One marker as read from an inventory file, its texts valid during the call
// that hands it over.
struct MarkerView {
    std::string_view kind;
    std::string_view path;
    std::uint32_t line = 0;
    std::string_view text;
};

// Reads an inventory file as a stream, in pieces, in bounded memory: neither
// the text nor the markers are held whole. Each marker is handed to
// `on_marker` in file order and not kept (`markers` of the result is empty).
// The errors of parse_inventory, and platform::IoError when the file cannot be
// opened or read, both with the message "no se pudo leer <file>" and the
// reason as its cause.
Inventory read_inventory_file(const std::filesystem::path& file,
                              const std::function<void(const MarkerView&)>& on_marker);

// Add the entry "markers" / "modules" to a JSON object that the writer is in
// the middle of writing; the arrays have the same form wherever they appear.
// A text that is not UTF-8 is written with U+FFFD in place of its broken
// sequences.
void write_markers_json(util::JsonWriter& object, const MarkerList& markers);
void write_markers_json(util::JsonWriter& object, const std::vector<Marker>& markers);
void write_modules_json(util::JsonWriter& object, const std::vector<ModuleInfo>& modules);

// Text of `generated_at`: RFC 3339 in UTC with offset "+00:00" and a fraction of
// 3, 6 or 9 digits, as many as the value needs (none when it is zero).
std::string format_generated_at(std::chrono::system_clock::time_point time);

}  // namespace zorv::scan
