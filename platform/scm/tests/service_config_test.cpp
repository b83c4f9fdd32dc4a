// ImagePath splitting, service names and the dependency graph.
#include "platform/scm/service_config.h"

#include <gtest/gtest.h>

namespace platform::scm {
namespace {

TEST(ImagePath, SplitsAtBlanksKeepingQuotedPartsWhole) {
  struct Case {
    const char* path;
    std::vector<std::string> words;
  };
  // A run of blanks separates like a single one. Quotes group characters without becoming part of
  // the word and may open inside it: a"b c"d is the one word "ab cd". An empty pair of quotes
  // still counts as an argument.
  const Case cases[] = {
      {"/bin/prog", {"/bin/prog"}},
      {"/bin/prog  -a   b", {"/bin/prog", "-a", "b"}},
      {"\"/opt/my dir/zephrin\" -x", {"/opt/my dir/zephrin", "-x"}},
      {"/bin/prog \"two words\" last", {"/bin/prog", "two words", "last"}},
      {"/bin/prog a\"b c\"d", {"/bin/prog", "ab cd"}},
      {"/bin/prog \"\"", {"/bin/prog", ""}},
  };
  for (const Case& c : cases) {
    auto words = split_image_path(c.path);
    // Must stop the test on failure, since the next line dereferences the result.
    ASSERT_TRUE(words.has_value()) << c.path;
    EXPECT_EQ(*words, c.words) << c.path;
  }
  // Refused are a path with no word at all, a quote that is never closed, and an empty program
  // name, although an empty argument is accepted above.
  for (const char* bad : {"", "   ", "\"/bin/prog", "\"\" -x"}) EXPECT_FALSE(split_image_path(bad)) << bad;
}

TEST(ServiceNames, BlanksAllowedSeparatorsNot) {
  EXPECT_TRUE(is_valid_service_name("W3SVC"));
  EXPECT_TRUE(is_valid_service_name("Event Bus Service"));
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "tab\there"})
    EXPECT_FALSE(is_valid_service_name(bad)) << bad;
  // The limit is 256 characters, so 257 is the shortest name that is too long.
  EXPECT_FALSE(is_valid_service_name(std::string(257, 'x')));
  EXPECT_EQ(state_key("W3SVC"), state_key("w3svc"));
}

// Fills in just the name and dependencies, which are what the graph tests set; the other fields
// keep their defaults.
ServiceConfig service(const std::string& name, std::vector<std::string> dependencies = {}) {
  ServiceConfig config;
  config.name = name;
  config.dependencies = std::move(dependencies);
  return config;
}

TEST(DependencyGraph, CyclesAndDependents) {
  // B needs W3SVC, and A needs both B and W3SVC. The mixed case checks that the edges match names
  // without regard to case.
  std::vector<ServiceConfig> all = {service("W3SVC"), service("B", {"w3svc"}), service("A", {"B", "W3SVC"})};
  // The third argument is the proposed dependency list of the named service. Here the loop is
  // W3SVC -> A -> B -> W3SVC; the next is b -> a -> B. X needs itself and is not even in the list,
  // while nothing leads back to C.
  EXPECT_TRUE(creates_cycle(all, "W3SVC", {"A"}));
  EXPECT_TRUE(creates_cycle(all, "b", {"a"}));
  EXPECT_TRUE(creates_cycle(all, "X", {"X"}));
  EXPECT_FALSE(creates_cycle(all, "C", {"A", "B"}));
  std::vector<std::string> names;
  for (const ServiceConfig& dependent : dependents_of(all, "w3svc")) names.push_back(dependent.name);
  // Sorted because the order of the result is not being tested. A depends on W3SVC both directly
  // and through B, yet must appear once.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
  // A cycle written into the registry by hand does not hang the walk.
  all.push_back(service("P", {"Q"}));
  all.push_back(service("Q", {"P"}));
  // Walking from P finds Q and then P again. The starting service is not its own dependent, so the
  // count is one.
  EXPECT_EQ(dependents_of(all, "P").size(), 1u);
}

}  // namespace
}  // namespace platform::scm
