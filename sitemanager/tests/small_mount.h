// A folder moved onto a small file system of its own (a 4 MB tmpfs mounted
// over it, its files copied in) for the lifetime of the object, so that a
// test can fill it or make it read-only. Where the machine allows no mount
// (it needs root), held() is false and the caller skips what needs it. The
// folder's files as they were before are there again afterwards.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

namespace sites::testing {

class SmallMount {
 public:
  explicit SmallMount(std::filesystem::path folder) : folder_(std::move(folder)) {
    namespace fs = std::filesystem;
    kept_ = folder_.parent_path() / (folder_.filename().string() + ".before-mount");
    std::error_code error;
    fs::copy(folder_, kept_, fs::copy_options::recursive, error);
    if (error) return;
    held_ = run("mount -t tmpfs -o size=4m tmpfs '" + folder_.string() + "' 2>/dev/null");
    if (held_)
      fs::copy(kept_, folder_, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    if (error) release();
  }
  ~SmallMount() { release(); }
  SmallMount(const SmallMount&) = delete;
  SmallMount& operator=(const SmallMount&) = delete;
  bool held() const { return held_; }

  // Fills the file system: the next file written finds no space.
  bool fill() {
    run("dd if=/dev/zero of='" + (folder_ / "filler").string() + "' bs=64k 2>/dev/null");
    return !run("echo x > '" + (folder_ / "probe").string() + "' 2>/dev/null");
  }
  bool read_only() { return run("mount -o remount,ro '" + folder_.string() + "' 2>/dev/null"); }

  // Unmounts; the files under the mount are the ones from before it.
  void release() {
    if (held_) held_ = !run("umount '" + folder_.string() + "'");
    std::error_code error;
    if (!held_) std::filesystem::remove_all(kept_, error);
  }

 private:
  static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

  std::filesystem::path folder_;
  std::filesystem::path kept_;
  bool held_ = false;
};

}  // namespace sites::testing
