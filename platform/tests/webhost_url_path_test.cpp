// Canonical URL paths: every spelling of a path comes out as the one form
// that is mapped and filtered, and no path climbs above the root.
#include <gtest/gtest.h>

#include <string>

#include "platform/webhost/url_path.h"

namespace {

struct PathCase {
  const char* given;
  const char* canonical;  // nullptr: refused
};

TEST(UrlPath, SegmentsAreMergedDroppedAndResolved) {
  const PathCase cases[] = {
      {"/", "/"},
      {"/scripts/search.htm", "/scripts/search.htm"},
      {"/./scripts/search.htm", "/scripts/search.htm"},
      {"//scripts/search.htm", "/scripts/search.htm"},
      {"/scripts//./search.htm", "/scripts/search.htm"},
      {"/docs/../scripts/search.htm", "/scripts/search.htm"},
      {"/scripts/", "/scripts/"},
      {"/scripts/.", "/scripts/"},
      {"/scripts/x/..", "/scripts/"},
      {"/scripts//", "/scripts/"},
      {"/a/b/../../", "/"},
      {"/...", "/..."},
      {"/.hidden/..x", "/.hidden/..x"},
      {"/caf\xC3\xA9/", "/caf\xC3\xA9/"},
      {"*", "*"},
      {"/..", nullptr},
      {"/../default.htm", nullptr},
      {"/a/../../b", nullptr},
  };
  for (const PathCase& c : cases) {
    std::string path = c.given;
    bool accepted = webhost::canonicalize_url_path(path);
    EXPECT_EQ(accepted, c.canonical != nullptr) << c.given;
    EXPECT_EQ(path, accepted ? c.canonical : c.given) << c.given;
  }
}

}  // namespace
