// vg-console's three starts: script mode, the web front-end and the /ufn hand-off start.
// Each returns the process's exit status: 0 done, 1 a step or start-up step failed,
// 2 a usage error.
#pragma once

#include <iosfwd>
#include <string>

#include "platform/console/host_object.h"
#include "platform/console/options.h"

namespace console {

int run_script_mode(const std::string& prog_id, const HostConfig& settings, std::istream& script,
                    std::ostream& out, std::ostream& err);

// `product` as given on the command line; the system root comes from VEYRGUARD_SYSROOT.
int run_ufn(const std::string& product, const std::string& program, std::ostream& err);

int run_web_mode(const std::string& prog_id, const HostConfig& settings, const std::string& address,
                 std::ostream& out, std::ostream& err);

}  // namespace console
