// Appending lines to Upgrade.log.
#include "importer/upgrade_log.h"

#include <unistd.h>

#include <ctime>
#include <fstream>

namespace importer {

// Resolves the running program's folder through the /proc/self/exe link, or takes the working
// directory when that cannot be read, and appends messages stamped in local time; if the time
// cannot be converted, the stamp is left empty.
std::filesystem::path program_folder() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path(ec) : self.parent_path();
}

void UpgradeLog::WriteLog(std::string_view message) const {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char stamp[32] = "";
  if (localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::ofstream out(file_, std::ios::app | std::ios::binary);
  if (!out) return;
  out << stamp << ':' << message << '\n';
}

}  // namespace importer
