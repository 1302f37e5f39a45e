/*
 * Sorts Windows attributes and reparse tags into the program's link, folder, other and regular
 * kinds. Only a name-surrogate tag on a file marked as a reparse point makes a link, and
 * entry_type and file_kind check in the same order. tag_of reads the tag from an open handle and
 * gives 0 on failure.
 */
#include "platform/reparse_windows.hpp"

#include <windows.h>

namespace zorv::platform::reparse {

bool is_link(unsigned long attributes, unsigned long tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag);
}

EntryType entry_type(unsigned long attributes, unsigned long tag) {
    // This is checked before the folder bit, because a link to a folder also carries that bit.
    if (is_link(attributes, tag)) return EntryType::link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryType::folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryType::other;
    return EntryType::regular;
}

FileKind file_kind(unsigned long attributes, unsigned long tag) {
    if (is_link(attributes, tag)) return FileKind::link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return FileKind::other;
    return FileKind::regular;
}

unsigned long tag_of(void* handle) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) return 0;
    return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? info.ReparseTag : 0;
}

}  // namespace zorv::platform::reparse
