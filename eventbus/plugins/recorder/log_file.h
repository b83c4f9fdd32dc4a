// The plug-in's log, kept open between lines: one write() per line instead of
// an open, a write and a close. It is opened anew at the lifecycle calls, when
// the system root has changed, and at most a second after the last opening,
// so a log removed or rotated meanwhile is made again within a second.
#pragma once
#include <string>
#include <string_view>

namespace recorder {

// Appends `line` (one whole line, newline included) to <root>/eventbus/<name>
// with a single O_APPEND write; `reopen` opens the file first whatever its age.
void append_line(const char* root, const char* name, std::string_view line, bool reopen);

}  // namespace recorder
