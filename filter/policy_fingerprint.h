// A fingerprint of the policy file set as it lies on disk now, so that a
// refresh that finds nothing changed since the last load publishes nothing.
#pragma once
#include <cstdint>

struct PolicyFingerprint {
  bool valid = false;  // false: the files could not all be read; load anyway
  uint64_t value = 0;
};

// Covers the install root and the name and contents of every file in its
// policies folder; anything that is not a regular file counts by its name
// and kind only (a pipe there is never opened for reading).
PolicyFingerprint policy_files_fingerprint();
