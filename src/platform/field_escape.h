// The fields of the station's own record files, one record a line and its
// fields apart by tabs (the shipping ledger, the event spool, the event
// manifests): a field holds any bytes, written with '%', the bytes below
// 0x20 and 0x7F as %XX (upper-case hexadecimal), so neither a tab nor a
// line end of a file name can break a record. Every other byte stands as
// it is (a name received in code page 437 keeps its bytes).
#pragma once

#include <string>
#include <string_view>

namespace qiv {

// `text` with '%', the bytes below 0x20 and 0x7F as %XX.
std::string escape_field(std::string_view text);
// The bytes a field stands for into `*out`: false for a malformed escape
// or a byte that must have been escaped (`*out` then holds the part read).
bool unescape_field(std::string_view text, std::string* out);

// Whether a path field read back names a place under the archive that is
// safe to join to it: relative, with no empty, "." or ".." part.
bool is_archive_path(std::string_view path);

}  // namespace qiv
