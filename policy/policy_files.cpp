// Staged policy-file edits of one save.
#include "policy/policy_files.h"

#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "policy/policy_file_io.h"
#include "policy/policy_lock.h"

namespace policy {

// Holds one save's edits to the policy files in memory until commit writes them out. Every read
// and edit goes through load, which reads a file once and keeps it in files_ under its lower-cased
// path. Edits mark the file as changed, through touch or in remove, and commit looks at changed
// files only. Commit takes the writer lock, compares those files with the text first read, and
// only then removes or writes. It empties files_ whatever the outcome, so a reference from load
// does not outlive it.
PolicyFiles::Staged& PolicyFiles::load(const std::filesystem::path& file) {
  std::string index = lower_case(file.string());
  auto found = files_.find(index);
  if (found != files_.end()) return found->second;
  Staged staged;
  staged.path = file;
  std::string text;
  std::filesystem::path resolved = platform::resolve_ignoring_case(file);
  // A failed read counts as a missing file, which is staged too; existed later decides whether a
  // put-back writes the old text or removes the file.
  staged.existed = platform::read_whole_file(resolved, text);
  staged.present = staged.existed;
  staged.document = IniDocument::parse(text);
  staged.original = std::move(text);
  return files_.emplace(index, std::move(staged)).first->second;
}

// Setting present again lets an edit after remove start a new file from the empty document that
// remove left.
PolicyFiles::Staged& PolicyFiles::touch(const std::filesystem::path& file) {
  Staged& staged = load(file);
  staged.changed = true;
  staged.present = true;
  return staged;
}

bool PolicyFiles::exists(const std::filesystem::path& file) { return load(file).present; }

std::vector<std::string> PolicyFiles::keys(const std::filesystem::path& file, std::string_view section) {
  Staged& staged = load(file);
  return staged.present ? staged.document.keys(section) : std::vector<std::string>();
}

std::string PolicyFiles::value(const std::filesystem::path& file, std::string_view section,
                               std::string_view key) {
  Staged& staged = load(file);
  return staged.present ? staged.document.value(section, key).value_or(std::string()) : std::string();
}

bool PolicyFiles::has_key(const std::filesystem::path& file, std::string_view section, std::string_view key) {
  Staged& staged = load(file);
  return staged.present && staged.document.value(section, key).has_value();
}

bool PolicyFiles::empty(const std::filesystem::path& file) {
  Staged& staged = load(file);
  return !staged.present || !staged.document.has_keys();
}

void PolicyFiles::set(const std::filesystem::path& file, std::string_view section, std::string_view key,
                      std::string value) {
  touch(file).document.set(section, key, std::move(value));
}

void PolicyFiles::erase(const std::filesystem::path& file, std::string_view section, std::string_view key) {
  // Returning before touch keeps a key that is not there from marking the file changed or bringing
  // a removed file back.
  if (!has_key(file, section, key)) return;
  touch(file).document.erase(section, key);
}

void PolicyFiles::erase_section(const std::filesystem::path& file, std::string_view section) {
  Staged& staged = load(file);
  if (!staged.present) return;
  bool found = false;
  for (const std::string& name : staged.document.sections())
    found = found || equal_ignoring_case(name, section);
  if (!found) return;
  touch(file).document.erase_section(section);
}

void PolicyFiles::replace_section(const std::filesystem::path& file, std::string_view section,
                                  const std::vector<std::pair<std::string, std::string>>& pairs) {
  touch(file).document.replace_section(section, pairs);
}

void PolicyFiles::remove(const std::filesystem::path& file) {
  Staged& staged = load(file);
  // Set here and not through touch, which would make the file present again. The entry stays in
  // files_ so that later reads see the file as missing and commit deletes it.
  staged.changed = true;
  staged.present = false;
  staged.document = IniDocument();
}

bool PolicyFiles::commit(std::string& failedFile) {
  // Held until the function returns, so no other holder of the lock can write between the check,
  // the writes and the put-back.
  PolicyWriteLock lock;
  bool ok = lock.held();
  fault_ = CommitFault::none;
  faultFile_.clear();
  faultError_ = 0;
  notPutBack_.clear();
  if (!ok) {
    failedFile = lock.error();
    fault_ = CommitFault::locked;
  }
  // This pass only reads: all changed files are compared before the first write, so a conflict
  // leaves the disk as it was.
  for (auto& [index, staged] : files_) {
    if (!ok || !staged.changed) continue;
    std::string now;
    bool present = platform::read_whole_file(platform::resolve_ignoring_case(staged.path), now);
    // Existence is compared as well, because a missing file and an empty one can give the same
    // text.
    if (present != staged.existed || now != staged.original) {
      failedFile = staged.path.string() + ": changed by another writer since it was read";
      fault_ = CommitFault::changed;
      faultFile_ = staged.path;
      ok = false;
    }
  }
  // Removals first: an entry that names a file goes only once the file is gone.
  std::vector<const Staged*> done;
  for (bool removals : {true, false}) {
    for (auto& [index, staged] : files_) {
      // With removals true, files still present are skipped; with false, the removed ones are.
      // After a failure ok skips all the rest.
      if (!ok || !staged.changed || staged.present == removals) continue;
      if (removals ? remove_policy_file(staged.path)
                   : write_policy_file(staged.path, staged.document.text())) {
        done.push_back(&staged);
        continue;
      }
      // Taken at once, before the string work below can change errno.
      faultError_ = errno;
      failedFile = staged.path.string();
      fault_ = CommitFault::unwritable;
      faultFile_ = staged.path;
      ok = false;
    }
  }
  // A save is whole or not at all: the files written before the one that
  // failed get back what they held (a child's copy of a row is never lost
  // while its parent's write failed).
  if (!ok) {
    for (const Staged* staged : done) {
      // A file created by this commit is removed again, the others get their original text. A
      // failure here does not stop the loop, so the remaining files still get their turn.
      bool back = staged->existed ? write_policy_file(staged->path, staged->original)
                                  : remove_policy_file(staged->path);
      if (back) continue;
      failedFile += "; " + staged->path.string() + " could not be put back";
      notPutBack_.push_back(staged->path);
    }
  }
  files_.clear();
  return ok;
}

}  // namespace policy
