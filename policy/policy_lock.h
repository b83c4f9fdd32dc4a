// One writer of the policy files at a time, across every process on the
// system root: a save reads the files it changes and writes them whole, and
// a catalogue key is taken by reading AllSections.ini, so each must see what
// the writer before it wrote.
#pragma once
#include <filesystem>
#include <string>

namespace policy {

// Held for the lifetime of the object. Taken again on a thread that holds it
// (a merge saves under its own lock); other threads of the process wait as
// other processes do, at most platform::lock_wait(). When it is not taken,
// held() is false and error() says which lock and why.
class PolicyWriteLock {
 public:
  PolicyWriteLock();
  ~PolicyWriteLock();
  PolicyWriteLock(const PolicyWriteLock&) = delete;
  PolicyWriteLock& operator=(const PolicyWriteLock&) = delete;
  bool held() const { return held_; }
  const std::string& error() const { return error_; }

  // The lock file under the system root.
  static std::filesystem::path path();

 private:
  bool held_ = false;
  std::string error_;
};

}  // namespace policy
