// Locked read-modify-write of the metabase file.
#include "platform/atomic_file.h"
#include "platform/metabase.h"

namespace platform {

bool update_metabase(const std::filesystem::path& file,
                     const std::function<bool(Metabase& metabase, std::string& error)>& change,
                     std::string& error) {
  // Held from before the load until after the save, so no other update made through here can fall
  // in between.
  FileLock lock(file.string() + ".lock");
  if (!lock.held()) {
    error = lock.error();
    return false;
  }
  Metabase metabase;
  // If loading or the change fails, the file is left unwritten.
  if (!metabase.load(file, error) || !change(metabase, error)) return false;
  return metabase.save(file, error);
}

}  // namespace platform
