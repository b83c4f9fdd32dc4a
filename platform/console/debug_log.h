// The console's debug log, <sysroot>/console/debug.log: one line per entry,
// with CR, LF and backslash escaped (\r, \n, \\) so that an entry never
// spans lines. Appends are single writes, so entries from several
// processes do not interleave.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace console {

std::filesystem::path debug_log_path();
std::string escape_debug_text(std::string_view text);
// Appends one entry; false when the log cannot be written.
bool write_debug_entry(std::string_view text);
// The entries as written (escaped), oldest first; none when there is no log.
std::vector<std::string> read_debug_lines();

}  // namespace console
