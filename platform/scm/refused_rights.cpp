// The per-service list of refused rights, read at each OpenServiceA.
#include "platform/scm/refused_rights.h"

#include <sstream>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/scm/scm.h"
#include "platform/scm/service_config.h"
#include "platform/scm/service_state.h"

namespace platform::scm {
namespace {

// Stores the refused rights of a service as a small text file of right names and turns it back
// into a bit mask. Reader and writer share this table, so a name added here works in both
// directions. The file is read afresh on each call, so a change counts from the next open.
constexpr std::pair<const char*, DWORD> RIGHT_NAMES[] = {
    {"query-config", SERVICE_QUERY_CONFIG},
    {"change-config", SERVICE_CHANGE_CONFIG},
    {"query-status", SERVICE_QUERY_STATUS},
    {"enumerate-dependents", SERVICE_ENUMERATE_DEPENDENTS},
    {"start", SERVICE_START},
    {"stop", SERVICE_STOP},
    {"pause-continue", 0x40},
    {"interrogate", SERVICE_INTERROGATE},
    {"user-defined-control", SERVICE_USER_DEFINED_CONTROL},
    {"delete", DELETE},
};

// The key is the lower-case name, so spellings that differ only in case share one list.
std::filesystem::path list_file(std::string_view service) {
  return scm_folder() / "refused" / state_key(service);
}

}  // namespace

DWORD refused_rights(std::string_view service) {
  std::string text;
  if (!platform::read_whole_file(list_file(service), text)) {
    std::error_code ec;
    // No file means nothing is refused, but a file that exists and cannot be read refuses
    // everything.
    return std::filesystem::exists(list_file(service), ec) ? SERVICE_ALL_ACCESS : 0;
  }
  DWORD rights = 0;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    // Starts from every right and is narrowed only by a known name. "start" and "stop" give 0x10 |
    // 0x20 = 0x30, while a misspelt "strat" gives 0xF01FF.
    DWORD right = SERVICE_ALL_ACCESS;
    for (const auto& [name, bit] : RIGHT_NAMES) {
      if (word == name) right = bit;
    }
    rights |= right;
  }
  return rights;
}

bool set_refused_rights(std::string_view service, DWORD rights) {
  std::error_code ec;
  if (rights == 0) {
    std::filesystem::remove(list_file(service), ec);
    // Removing a file that is not there is no error, so clearing an empty list succeeds too.
    return !ec;
  }
  std::string text;
  for (const auto& [name, bit] : RIGHT_NAMES) {
    if ((rights & bit) != 0) text += std::string(name) + "\n";
  }
  std::filesystem::create_directories(list_file(service).parent_path(), ec);
  return platform::write_file_atomically(list_file(service), text);
}

}  // namespace platform::scm
