// Starting a program detached from the caller: its own session, no
// inherited descriptors, a chosen environment.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::scm {

// The shim program: $VEYRGUARD_SCM_SHIM, else vg-scm-shim beside this
// process's program, else the one the build made.
std::string shim_program();

// The environment a service gets: this process's, with VEYRGUARD_SYSROOT set
// to the SCM's system root and no VEYRGUARD_SCM_READY of its own.
std::vector<std::string> service_environment();

// Runs `argv` (argv[0] the program path) detached with standard input and
// output on /dev/null; its pid, or -1 with `error` set to the errno of the
// failed fork or exec.
pid_t launch_detached(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                      int& error);

}  // namespace platform::scm
