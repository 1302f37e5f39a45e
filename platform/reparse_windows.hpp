#pragma once
// For the Windows files of platform/ only: which reparse points are links.
// Symbolic links, junctions and the other reparse points that stand for
// another name (name surrogates) are links; any other (a cloud file's
// placeholder, a deduplicated file, an application alias...) counts as the
// file or folder it is.
#include "platform/file_status.hpp"
#include "platform/folder.hpp"

namespace zorv::platform::reparse {

// Whether a file with the attributes `attributes` (FILE_ATTRIBUTE_*) and the
// reparse tag `tag` (IO_REPARSE_TAG_*, read only when the attributes mark a
// reparse point) is a link.
bool is_link(unsigned long attributes, unsigned long tag);
// What a listing entry with these attributes and tag is.
EntryType entry_type(unsigned long attributes, unsigned long tag);
// What a file with these attributes and tag is, its link not followed.
FileKind file_kind(unsigned long attributes, unsigned long tag);
// The reparse tag of the open file `handle`; 0 when it is no reparse point or
// the system does not tell.
unsigned long tag_of(void* handle);

}  // namespace zorv::platform::reparse
