// The console page in headless Chromium over a prepared system: the steps and checks are in
// tests/browser/sites_page_test.mjs, sites_look_test.mjs and sites_two_pages_test.mjs.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "sitemanager/tests/demo_root_fixture.h"
#include "sitemanager/tests/sites_fixture.h"

namespace sites {
namespace {

class SitesBrowserTest : public testing::SitesTest {};

// The page's look at 1280 x 900: the High-bit bytes grid inside the page, a picture per tool.
TEST_F(SitesBrowserTest, HighBitGridAndToolPicturesFitThePage) {
  std::filesystem::path out = sysroot.path() / "look.out";
  std::string command = std::string("VG_BROWSER_DIR='") + VG_BROWSER_DIR + "' timeout 170 node '" +
                        VG_SITES_LOOK_TEST + "' '" + VG_CONSOLE_PROGRAM + "' '" + sysroot.path().string() +
                        "' '" + install().string() + "' '" + VG_SITES_LOOK_SCREENSHOT + "' > '" +
                        out.string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << testsupport::read_text(out);
}

TEST_F(SitesBrowserTest, AddedKeywordIsAppliedFromThePage) {
  std::filesystem::path out = sysroot.path() / "browser.out";
  std::string command = std::string("VG_BROWSER_DIR='") + VG_BROWSER_DIR + "' timeout 170 node '" +
                        VG_SITES_PAGE_TEST + "' '" + VG_CONSOLE_PROGRAM + "' '" + sysroot.path().string() +
                        "' '" + install().string() + "' > '" + out.string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << testsupport::read_text(out);
}

class SitesTwoPagesTest : public testing::DemoRootTest {};

// Two pages of one console on the demo root with its two sites, the filter running: what page A
// typed while page B moved the console is stored in A's cell or refused, and the filter then
// enforces the query-string size A typed, and no other.
TEST_F(SitesTwoPagesTest, AnEditLandsInTheCellTypedInOrIsRefused) {
  ASSERT_EQ(run_console("dump start\n"), 0) << console_output();  // completes the file set
  ASSERT_TRUE(start_filter()) << webhost.output();
  std::string query;
  while (query.size() < 3000) query += "a=1&";  // past the inherited 2048, within the 6000 typed
  EXPECT_EQ(e2e::http_get(static_cast<uint16_t>(port), "/?" + query).status, 406);
  std::filesystem::path out = sysroot.path() / "two-pages.out";
  std::string command = std::string("VG_BROWSER_DIR='") + VG_BROWSER_DIR + "' timeout 250 node '" +
                        VG_SITES_TWO_PAGES_TEST + "' '" + VG_CONSOLE_PROGRAM + "' '" +
                        sysroot.path().string() + "' '" + install().string() + "' > '" + out.string() +
                        "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << testsupport::read_text(out);
  int status = 0;
  for (int i = 0;
       i < 300 && (status = e2e::http_get(static_cast<uint16_t>(port), "/?" + query).status) != 200; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(status, 200) << "the applied query-string size";
  const std::string body(6000, 'b');
  EXPECT_NE(e2e::http_exchange(static_cast<uint16_t>(port),
                               "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                   "\r\nContent-Length: 6000\r\nConnection: close\r\n\r\n" + body)
                .status,
            406)
      << "the post-data size is as inherited";
}

}  // namespace
}  // namespace sites
