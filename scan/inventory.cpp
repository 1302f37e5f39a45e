/*
 * Stores scan markers in packed form rather than as separate strings. Each append gives the marker
 * a numbered kind and path, copies its text into the current text block, and writes a fixed-size
 * Entry into the entry block for its index. Entry blocks double in size from 64 entries, so an
 * index finds its block and slot by arithmetic alone, and nothing moves once written. Reads
 * rebuild views from those ids through kinds_, path_bytes_ with path_ends_, and the text blocks.
 * Copying replays every marker through append, while moving hands over all blocks and empties the
 * source.
 */
#include "scan/inventory.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/memory.hpp"

namespace zorv::scan {

// ---------------------------------------------------------------------------
// The marker list

namespace {

// How many of the latest kinds are looked at before a kind is stored anew.
constexpr std::size_t kRecentKinds = 8;
// Blocks of this size and more are offered for huge pages.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Text blocks double from the first size up to the last.
constexpr std::size_t kFirstTextBlock = 4096;
constexpr std::size_t kLastTextBlock = std::size_t{64} << 20;

}  // namespace

void MarkerList::FreeBlock::operator()(void* block) const noexcept { std::free(block); }

// Small blocks come from malloc; from 2 MiB up the size is rounded to whole huge pages, so 3 MiB
// becomes 4 MiB. Either way a failed allocation throws std::bad_alloc instead of returning null.
MarkerList::Block MarkerList::new_block(std::size_t bytes) {
    void* block;
    if (bytes < kHugePage) {
        block = std::malloc(bytes);
    } else {
        // Whole huge pages, aligned on one; the advice may be turned down.
        bytes = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        block = platform::allocate_huge_page_block(bytes, kHugePage);
    }
    if (!block) throw std::bad_alloc();
    return Block(static_cast<char*>(block));
}

MarkerList::Entry* MarkerList::entry_slot(std::size_t index) const {
    // Block k starts at entry kFirstEntries * (2^k - 1).
    const std::size_t k = static_cast<std::size_t>(std::bit_width(index / kFirstEntries + 1)) - 1;
    const std::size_t at = index - kFirstEntries * ((std::size_t{1} << k) - 1);
    return reinterpret_cast<Entry*>(entry_blocks_[k].get()) + at;
}

MarkerList::MarkerList(std::initializer_list<Marker> markers) {
    for (const auto& marker : markers) push_back(marker);
}

MarkerList::MarkerList(const MarkerList& other) {
    // Replays through append, so kinds and paths are interned afresh and the copy's ids may differ
    // from the source's.
    for (std::size_t i = 0; i < other.size(); ++i) append(other.kind(i), other.path(i), other.line(i), other.text(i));
}

MarkerList::MarkerList(MarkerList&& other) noexcept { *this = std::move(other); }

MarkerList& MarkerList::operator=(MarkerList&& other) noexcept {
    if (this != &other) {
        size_ = std::exchange(other.size_, 0);
        entry_blocks_ = std::move(other.entry_blocks_);
        kinds_ = std::move(other.kinds_);
        path_bytes_ = std::move(other.path_bytes_);
        path_ends_ = std::move(other.path_ends_);
        text_blocks_ = std::move(other.text_blocks_);
        text_block_size_ = std::exchange(other.text_block_size_, 0);
        text_used_ = std::exchange(other.text_used_, 0);
        // Resets the source's vectors and counters so it stays a usable empty list.
        other.clear();
    }
    return *this;
}

MarkerList& MarkerList::operator=(const MarkerList& other) {
    if (this != &other) {
        // Building the whole copy first means an allocation failure leaves *this as it was.
        MarkerList copy(other);
        *this = std::move(copy);
    }
    return *this;
}

MarkerList& MarkerList::operator=(std::initializer_list<Marker> markers) {
    clear();
    for (const auto& marker : markers) push_back(marker);
    return *this;
}

void MarkerList::clear() {
    size_ = 0;
    entry_blocks_.clear();
    kinds_.clear();
    path_bytes_.clear();
    path_ends_.clear();
    text_blocks_.clear();
    text_block_size_ = 0;
    text_used_ = 0;
}

std::uint32_t MarkerList::kind_id(std::string_view kind) {
    // Lists hold a handful of kinds; a kind seen long ago may be stored twice,
    // which costs a little room and nothing else.
    const std::size_t n = kinds_.size();
    // Looks back from the newest kind, at most kRecentKinds of them.
    for (std::size_t i = n; i > 0 && n - i < kRecentKinds; --i) {
        if (kinds_[i - 1] == kind) return static_cast<std::uint32_t>(i - 1);
    }
    kinds_.emplace_back(kind);
    return static_cast<std::uint32_t>(n);
}

std::uint32_t MarkerList::path_id(std::string_view path) {
    // Markers come file by file: a path equal to the last one is shared.
    if (!path_ends_.empty()) {
        const std::size_t last = path_ends_.size() - 1;
        // Path id i spans path_ends_[i-1] to path_ends_[i]; id 0 starts at byte 0.
        const std::size_t begin = last == 0 ? 0 : path_ends_[last - 1];
        if (std::string_view(path_bytes_).substr(begin) == path) return static_cast<std::uint32_t>(last);
    }
    path_bytes_.append(path);
    path_ends_.push_back(path_bytes_.size());
    return static_cast<std::uint32_t>(path_ends_.size() - 1);
}

void MarkerList::store_text(std::string_view text, Entry& entry) {
    // A block is opened when there is none or the text does not fit in what is left; an empty text
    // always fits an existing block.
    if (text_blocks_.empty() || text.size() > text_block_size_ - text_used_) {
        const std::size_t next =
            text_blocks_.empty() ? kFirstTextBlock : std::min(text_block_size_ * 2, kLastTextBlock);
        // Sizes go 4096, 8192 and so on up to 64 MiB, but a longer text gets a block of its own
        // length so it is stored whole.
        text_block_size_ = std::max(next, text.size());
        text_blocks_.push_back(new_block(text_block_size_));
        text_used_ = 0;
    }
    std::memcpy(text_blocks_.back().get() + text_used_, text.data(), text.size());
    entry.text_size = static_cast<std::uint32_t>(text.size());
    entry.text_block = static_cast<std::uint32_t>(text_blocks_.size() - 1);
    entry.text_at = static_cast<std::uint32_t>(text_used_);
    text_used_ += text.size();
}

void MarkerList::append(std::string_view kind, std::string_view path, std::uint32_t line, std::string_view text) {
    const std::size_t k = entry_blocks_.size();
    // A size equal to the start of block k (0, 64, 192, 448) means every block is full, so block k
    // with 64 << k entries is added first.
    if (size_ == kFirstEntries * ((std::size_t{1} << k) - 1)) {
        entry_blocks_.push_back(new_block((kFirstEntries << k) * sizeof(Entry)));
    }
    Entry e{};
    e.kind = kind_id(kind);
    e.path = path_id(path);
    e.line = line;
    store_text(text, e);
    *entry_slot(size_) = e;
    ++size_;
}

std::string_view MarkerList::path(std::size_t index) const {
    const std::size_t id = entry(index).path;
    const std::size_t begin = id == 0 ? 0 : path_ends_[id - 1];
    return std::string_view(path_bytes_).substr(begin, path_ends_[id] - begin);
}

std::string_view MarkerList::text(std::size_t index) const {
    const Entry& e = entry(index);
    return {text_blocks_[e.text_block].get() + e.text_at, e.text_size};
}

Marker MarkerList::operator[](std::size_t index) const {
    return Marker{std::string(kind(index)), std::string(path(index)), line(index), std::string(text(index))};
}

Marker MarkerList::at(std::size_t index) const {
    if (index >= size()) throw std::out_of_range("MarkerList::at");
    return (*this)[index];
}

bool MarkerList::operator==(const MarkerList& other) const {
    if (size() != other.size()) return false;
    for (std::size_t i = 0; i < size(); ++i) {
        // Compares contents, not ids, so a copy with a different id layout still compares equal;
        // line goes first as the cheapest check.
        if (line(i) != other.line(i) || kind(i) != other.kind(i) || path(i) != other.path(i) ||
            text(i) != other.text(i)) {
            return false;
        }
    }
    return true;
}

}  // namespace zorv::scan
