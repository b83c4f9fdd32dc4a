// vg-sc: the service control manager from the shell.
//   vg-sc [--sysroot DIR] COMMAND ...
// Exit status: 0 done, 1 refused (the code and its text are printed),
// 2 usage error (nothing changed).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/scm/scm.h"
#include "platform/sysroot.h"

namespace {

// Turns one shell command into calls on the service control manager and its answers into text and
// an exit status. main strips the optional system root, lets only known commands through and hands
// the rest to run, which checks the arguments before it opens any handle, so a usage error changes
// nothing. For most commands run then opens the manager and the service, makes the Win32-style
// call and closes both handles at one common exit. A failed call goes through refused, which turns
// the last error into a message and status 1. USAGE travels back to main, which prints the help
// text.
constexpr int REFUSED = 1;
constexpr int USAGE = 2;

void usage(FILE* out = stderr) {
  std::fputs(
      "usage: vg-sc [--sysroot DIR] COMMAND\n"
      "  create NAME --bin \"PROG ARGS\" [--start auto|demand|disabled] [--depend A/B] [--ready "
      "launch|report]\n"
      "  config NAME [--bin \"PROG ARGS\"] [--start auto|demand|disabled] [--depend A/B] [--ready "
      "launch|report]\n"
      "  delete NAME | start NAME | stop NAME | query NAME | enumdepend NAME | list\n"
      "The services of the system root DIR (default $VEYRGUARD_SYSROOT); each runs detached under\n"
      "vg-scm-shim, its output in DIR/scm/logs/<name>.log.\n",
      out);
}

// Covers the four states that scm.h defines; a value outside them still prints, as UNKNOWN beside
// its number.
const char* state_name(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "STOPPED";
    case SERVICE_START_PENDING:
      return "START_PENDING";
    case SERVICE_STOP_PENDING:
      return "STOP_PENDING";
    case SERVICE_RUNNING:
      return "RUNNING";
    default:
      return "UNKNOWN";
  }
}

// Shared by start, stop, query and enumdepend, so their output has one layout. Exit codes appear
// in decimal and hexadecimal: 1067 prints as 1067 (0x42b).
void print_status(const std::string& name, const SERVICE_STATUS& status) {
  std::printf("SERVICE_NAME: %s\n", name.c_str());
  std::printf("        STATE              : %u  %s\n", status.dwCurrentState,
              state_name(status.dwCurrentState));
  std::printf("        WIN32_EXIT_CODE    : %u  (0x%x)\n", status.dwWin32ExitCode, status.dwWin32ExitCode);
  std::printf("        SERVICE_EXIT_CODE  : %u  (0x%x)\n", status.dwServiceSpecificExitCode,
              status.dwServiceSpecificExitCode);
  std::printf("        CHECKPOINT         : 0x%x\n", status.dwCheckPoint);
  std::printf("        WAIT_HINT          : 0x%x\n", status.dwWaitHint);
}

int refused(const std::string& what) {
  // The last error is read before anything is printed, because a later call could replace it. Call
  // this directly after the failed call, with nothing between that may set the error.
  DWORD code = GetLastError();
  std::fprintf(stderr, "vg-sc: %s failed: error %u: %s\n", what.c_str(), code,
               platform::scm::error_text(code));
  return REFUSED;
}

// The options after NAME; false for an unknown option or a bad value.
struct Options {
  // An empty optional means the option was not given, which create fills with a default and config
  // takes as "leave it as it is".
  std::optional<std::string> bin;
  std::optional<DWORD> start;
  std::optional<std::string> depend;  // names joined by '/'
  std::optional<std::string> ready;
};

bool parse_options(const std::vector<std::string>& args, size_t from, Options& options) {
  static const std::map<std::string, DWORD> starts = {
      {"auto", SERVICE_AUTO_START}, {"demand", SERVICE_DEMAND_START}, {"disabled", SERVICE_DISABLED}};
  // Options are read as flag and value pairs, so the index moves by two. A repeated option keeps
  // its last value. With "create x --bin /bin/a --start" the index reaches 4, finds no argument 5,
  // and the whole command is refused.
  for (size_t i = from; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return false;
    const std::string& value = args[i + 1];
    // An empty program falls through to the last branch and is refused, while --depend accepts an
    // empty value, which stands for a list without names.
    if (args[i] == "--bin" && !value.empty()) {
      options.bin = value;
    } else if (args[i] == "--start" && starts.count(value) != 0) {
      options.start = starts.at(value);
    } else if (args[i] == "--depend") {
      options.depend = value;
    } else if (args[i] == "--ready" && (value == "launch" || value == "report")) {
      options.ready = value;
    } else {
      return false;
    }
  }
  return true;
}

// "A/B" as the Win32 list: each name followed by a zero, then one more zero.
std::string dependency_list(const std::string& joined) {
  std::string list;
  size_t start = 0;
  // For "A/B" the first pass takes "A" and sets start to 2, the second takes "B" and sets it to 4,
  // past the size of 3. With the last zero the result is the five bytes A, 0, B, 0, 0.
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    // Empty parts, as in "A//B", are skipped, since an empty name would end the Win32 list early.
    if (end > start) list += joined.substr(start, end - start) + '\0';
    start = end + 1;
  }
  return list + '\0';
}

// ReadyOn has no parameter in the Win32 calls, so it is written straight into the service's
// registry key, where read_service_config looks for it.
bool write_ready(const std::string& name, const std::string& ready) {
  return platform::write_registry_string((std::string(platform::scm::SERVICES_KEY) + "\\" + name).c_str(),
                                         "ReadyOn", ready);
}

int run(const std::vector<std::string>& args) {
  const std::string& command = args[0];
  // Needs no name and no handle, so it is answered before the argument checks of the other
  // commands.
  if (command == "list") {
    if (args.size() != 1) return USAGE;
    for (const auto& service : platform::scm::list_services()) {
      std::printf("%-24s %-14s %s\n", service.name.c_str(), state_name(service.status.dwCurrentState),
                  service.displayName.c_str());
    }
    return 0;
  }
  if (args.size() < 2) return USAGE;
  const std::string& name = args[1];
  Options options;
  bool takesOptions = command == "create" || command == "config";
  // Commands without options must have exactly a command and a name; a stray extra word is refused
  // instead of ignored.
  if ((takesOptions && !parse_options(args, 2, options)) || (!takesOptions && args.size() != 2)) return USAGE;
  if (command == "create" && !options.bin) return USAGE;

  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return refused("OpenSCManager");
  int result = 0;
  SC_HANDLE service = nullptr;
  if (command == "create") {
    // Must stay a named variable: the call below gets a pointer into it. Without --depend it holds
    // a single zero, the empty list.
    std::string depend = dependency_list(options.depend.value_or(""));
    service =
        CreateServiceA(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                       options.start.value_or(SERVICE_DEMAND_START), SERVICE_ERROR_NORMAL,
                       options.bin->c_str(), nullptr, nullptr, depend.c_str(), nullptr, nullptr);
    if (service == nullptr) {
      result = refused("create " + name);
    } else if (options.ready && !write_ready(name, *options.ready)) {
      std::fprintf(stderr, "vg-sc: create %s: ReadyOn could not be written\n", name.c_str());
      result = REFUSED;
    } else {
      std::printf("[SC] CreateService SUCCESS\n");
    }
  } else if ((service = OpenServiceA(manager, name.c_str(), SERVICE_ALL_ACCESS)) == nullptr) {
    result = refused("OpenService " + name);
  } else if (command == "config") {
    // Separates "not given" from "given but empty": without --depend a null pointer is passed and
    // the dependencies stay, while --depend "" passes a list without names.
    std::string depend = options.depend ? dependency_list(*options.depend) : std::string();
    if (!ChangeServiceConfigA(service, SERVICE_NO_CHANGE, options.start.value_or(SERVICE_NO_CHANGE),
                              SERVICE_NO_CHANGE, options.bin ? options.bin->c_str() : nullptr, nullptr,
                              nullptr, options.depend ? depend.c_str() : nullptr, nullptr, nullptr,
                              nullptr)) {
      result = refused("config " + name);
    } else if (options.ready && !write_ready(name, *options.ready)) {
      std::fprintf(stderr, "vg-sc: config %s: ReadyOn could not be written\n", name.c_str());
      result = REFUSED;
    } else {
      std::printf("[SC] ChangeServiceConfig SUCCESS\n");
    }
  } else if (command == "delete") {
    result =
        DeleteService(service) ? (std::printf("[SC] DeleteService SUCCESS\n"), 0) : refused("delete " + name);
  } else if (command == "start" || command == "stop" || command == "query") {
    SERVICE_STATUS status{};
    // StartServiceA returns no status, so a query follows it to have something to print. The &&
    // keeps a failed start from being hidden by a query that succeeds.
    bool ok = command == "start"  ? StartServiceA(service, 0, nullptr) && QueryServiceStatus(service, &status)
              : command == "stop" ? ControlService(service, SERVICE_CONTROL_STOP, &status)
                                  : QueryServiceStatus(service, &status);
    result = ok ? (print_status(name, status), 0) : refused(command + " " + name);
  } else if (command == "enumdepend") {
    std::vector<ENUM_SERVICE_STATUSA> dependents;
    if (!EnumDependentServicesA(service, SERVICE_STATE_ALL, dependents)) {
      result = refused("enumdepend " + name);
    } else {
      for (const ENUM_SERVICE_STATUSA& dependent : dependents)
        print_status(dependent.serviceName, dependent.status);
    }
  } else {
    // main admits only commands that have a branch above, so this catches a name added to its list
    // but not handled here. It sets the result and does not return, so the handles are still
    // closed.
    result = USAGE;
  }
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Help is recognised only as the first argument. Asked for this way it goes to standard output
  // with status 0, unlike the usage text after an error.
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    usage(stdout);
    return 0;
  }
  if (args.size() >= 2 && args[0] == "--sysroot") {
    // Set before run makes its first registry or service call, both in this process and in its
    // environment. The two words are then erased so that args[0] is the command. A lone --sysroot
    // without a directory is left in place and ends as a usage error.
    platform::set_system_root(args[1]);
    setenv("VEYRGUARD_SYSROOT", args[1].c_str(), 1);
    args.erase(args.begin(), args.begin() + 2);
  }
  static const std::vector<std::string> commands = {"create", "config", "delete",     "start",
                                                    "stop",   "query",  "enumdepend", "list"};
  if (args.empty() || std::find(commands.begin(), commands.end(), args[0]) == commands.end()) {
    usage();
    return USAGE;
  }
  int result = run(args);
  if (result == USAGE) usage();
  return result;
}
