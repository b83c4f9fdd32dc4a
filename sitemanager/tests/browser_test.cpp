// The console page in headless Chromium over a prepared system: the steps
// and checks are in tests/browser/sites_page_test.mjs and sites_look_test.mjs.
#include <cstdlib>

#include "sitemanager/tests/sites_fixture.h"

namespace sites {
namespace {

class SitesBrowserTest : public testing::SitesTest {};

// The page's look at 1280 x 900: the High-bit bytes grid inside the page, a picture per tool.
TEST_F(SitesBrowserTest, HighBitGridAndToolPicturesFitThePage) {
  std::filesystem::path out = sysroot.path() / "look.out";
  std::string command = std::string("VG_BROWSER_DIR='") + VG_BROWSER_DIR + "' timeout 170 node '" +
                        VG_SITES_LOOK_TEST + "' '" + VG_CONSOLE_PROGRAM + "' '" + sysroot.path().string() + "' '" +
                        install().string() + "' '" + VG_SITES_LOOK_SCREENSHOT + "' > '" + out.string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << testsupport::read_text(out);
}

TEST_F(SitesBrowserTest, AddedKeywordIsAppliedFromThePage) {
  std::filesystem::path out = sysroot.path() / "browser.out";
  std::string command = std::string("VG_BROWSER_DIR='") + VG_BROWSER_DIR + "' timeout 170 node '" +
                        VG_SITES_PAGE_TEST + "' '" + VG_CONSOLE_PROGRAM + "' '" + sysroot.path().string() +
                        "' '" + install().string() + "' > '" + out.string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << testsupport::read_text(out);
}

}  // namespace
}  // namespace sites
