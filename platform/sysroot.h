// The one folder under which every stand-in keeps its state (registry,
// metabase, event log, named objects, event bus socket). Chosen by the
// environment variable VEYRGUARD_SYSROOT; a program's option may override it.
#pragma once
#include <filesystem>

namespace platform {

std::filesystem::path system_root();
// Overrides the environment for this process, its loaded libraries and the
// programs it starts (a command-line option; call before starting threads).
void set_system_root(const std::filesystem::path& root);

}  // namespace platform
