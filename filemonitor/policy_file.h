// The file-monitor policy file qmv.ini: four sections ([Dirs],
// [Dirs-Disabled], [Files], [Files-Disabled]) of "path=" and five flag
// digits, CR LF lines; loaded into the entry lists, written whole (a
// temporary file renamed over the old one), and a default policy when none
// exists. Errors raise to the caller.
#pragma once
#include <string>

#include "filemonitor/state.h"

namespace fmon {

inline constexpr const char* VIRTUAL_ROOTS_KEY =
    "SYSTEM\\CurrentControlSet\\Services\\W3SVC\\Parameters\\Virtual Roots";

bool PolicyFileExists(const FmonState& s);
void LoadPolicy(FmonState& s);
// Writes only after a complete load; otherwise logs "Policy not written: not loaded.".
void WritePolicy(FmonState& s);
void CreateDefaultPolicy(FmonState& s);
// The text WritePolicy writes for the lists as they are.
std::string policy_text(const FmonState& s);

std::string FlagDigit(bool value);
bool FlagAt(const std::string& value, size_t position);

// The name of the value at a 0-based index of an HKLM key; "" when there is none.
std::string GetRegValueName(const std::string& subKey, unsigned index);

}  // namespace fmon
