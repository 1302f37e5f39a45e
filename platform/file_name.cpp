/*
 * Decides, by text alone, whether one UTF-8 path component is a name that Windows will not open as
 * itself. Such a name ends in a space or a dot, holds a refused character, or names a device
 * before its first dot. is_reserved_file_name applies this rule only when current_os() reports
 * Windows. is_windows_reserved_file_name applies it on any build.
 */
#include "platform/file_name.hpp"

#include <array>

#include "platform/os.hpp"

namespace zorv::platform {

namespace {

// Only ASCII letters are folded, so UTF-8 bytes stay as they are and "conó" never equals "con".
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool is_device_name(std::string_view base) {
    constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
    for (auto device : kPlain) {
        if (same_ignoring_ascii_case(base, device)) return true;
    }
    // COM and LPT need at least one character after the stem, so "lpt" (3 bytes) is not a device.
    if (base.size() < 4) return false;
    const std::string_view stem = base.substr(0, 3);
    if (!same_ignoring_ascii_case(stem, "com") && !same_ignoring_ascii_case(stem, "lpt")) return false;
    const std::string_view number = base.substr(3);
    // Exactly one digit from 1 to 9: "com0" fails here, and "com10" has a two-byte suffix that is
    // not a superscript.
    if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
    // ¹ ² ³ in UTF-8.
    return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// The characters the system refuses inside a name ("/" never reaches a name).
bool has_refused_char(std::string_view name) {
    for (const char c : name) {
        // The byte is read unsigned, so UTF-8 bytes of 0x80 and above never count as control
        // characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) return true;
        switch (c) {
            case '<':
            case '>':
            case ':':
            case '"':
            case '|':
            case '?':
            case '*':
            case '\\': return true;
            default: break;
        }
    }
    return false;
}

}  // namespace

bool is_windows_reserved_file_name(std::string_view name) {
    // "." and ".." are let through here, before the trailing-dot rule would mark them.
    if (name.empty() || name == "." || name == "..") return false;
    if (name.back() == ' ' || name.back() == '.' || has_refused_char(name)) return true;
    // The device is named by what comes before the first dot, without the
    // spaces that end it.
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    // For "nul .txt", the base is "nul " and trims to "nul", a device. For ".con", the base is
    // empty and is not one.
    return is_device_name(base);
}

bool is_reserved_file_name(std::string_view name) {
    return current_os() == OsKind::Windows && is_windows_reserved_file_name(name);
}

}  // namespace zorv::platform
