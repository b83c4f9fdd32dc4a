// Caller tokens: which credentials carry an enabled Administrators group.
#include <gtest/gtest.h>

#include "platform/security.h"

namespace {

// Builds caller tokens from rows of credentials and checks which ones count as administrator, with
// 4242 passed as the administrators' group id. A row keeps the groups a caller carries apart from
// those merely listed for it: only a carried group admits, while user id 0 is admitted without it.
struct TokenCase {
  const char* what;
  unsigned uid;
  std::vector<unsigned> effective, listed;
  bool administrator;
};

// GoogleTest finds this by argument type and prints the row's text in failures instead of its raw
// bytes.
void PrintTo(const TokenCase& c, std::ostream* out) { *out << c.what; }

class CallerTokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(CallerTokenTest, OnlyAnEnabledGroupAdmits) {
  const TokenCase& row = GetParam();
  platform::CallerToken token = platform::make_caller_token(row.uid, row.effective, row.listed, 4242);
  EXPECT_EQ(platform::token_is_administrator(token), row.administrator);
  // The order is fixed: the user's own entry comes first, then S-1-1-0, the group of everyone.
  EXPECT_EQ(token.groups.at(0).sid, platform::user_sid_text(row.uid));
  EXPECT_EQ(token.groups.at(1).sid, "S-1-1-0");
}

// Rows are named by index because test names may not contain the spaces found in the descriptions.
INSTANTIATE_TEST_SUITE_P(
    Credentials, CallerTokenTest,
    ::testing::Values(TokenCase{"root", 0, {0}, {}, true},
                      TokenCase{"carries the group as its own", 1000, {4242}, {}, true},
                      TokenCase{
                          "carries the group as a supplementary one", 1000, {100, 4242}, {100, 4242}, true},
                      TokenCase{"listed but not carried: deny-only", 1000, {100}, {100, 4242}, false},
                      TokenCase{"neither", 1000, {100}, {100}, false}),
    [](const auto& row) { return std::to_string(row.index); });

TEST(CallerTokenTest, DenyOnlyMembershipIsMarked) {
  platform::CallerToken token = platform::make_caller_token(1000, {100}, {4242}, 4242);
  ASSERT_EQ(token.groups.back().sid, platform::ADMINISTRATORS_SID);
  EXPECT_TRUE(token.groups.back().denyOnly);
}

}  // namespace
