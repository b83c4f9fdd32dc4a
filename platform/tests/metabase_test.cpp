// The metabase file: generic key access, saving, and the sites and filters
// the web host reads from it.
#include "platform/metabase.h"

#include <gtest/gtest.h>

#include "platform/testsupport/temp_sysroot.h"
#include "platform/webhost/metabase_sites.h"

namespace {

// Loads one XML tree of nested keys and checks it at two levels: the keys themselves, with
// lookups, edits and saving, and the readers that turn them into the web host's sites and filters.
// The fixture parses this text anew before each test, so a test may change its tree freely. The
// text lists site 2 before site 1, has blanks and a trailing comma in the load order, and holds a
// filter that the order leaves out, so sorting, trimming and skipping show in the results.
const char* const SAMPLE = R"(<?xml version="1.0"?>
<Metabase>
  <Key Name="LM">
    <Key Name="W3SVC" KeyType="IIsWebService">
      <Key Name="Filters" KeyType="IIsFilters" FilterLoadOrder=" Veyrguard2 , Other,">
        <Key Name="Veyrguard2" KeyType="IIsFilter" FilterPath="/opt/vg/libVeyrguard.so" FilterDescription="Veyrguard v 2.0"/>
        <Key Name="Other" KeyType="IIsFilter" FilterPath="/opt/other.so"/>
        <Key Name="Unlisted" KeyType="IIsFilter" FilterPath="/opt/unlisted.so"/>
      </Key>
      <Key Name="Info" KeyType="IIsWebInfo"/>
      <Key Name="2" KeyType="IIsWebServer" ServerComment="Second" ServerBindings="127.0.0.2:81:">
        <Key Name="Root" KeyType="IIsWebVirtualDir" Path="/srv/two"/>
      </Key>
      <Key Name="1" KeyType="IIsWebServer" ServerComment="Default Web Site" ServerBindings="127.0.0.1:8080:; [::1]:8080:www.example">
        <Key Name="Root" KeyType="IIsWebVirtualDir" Path="/srv/www">
          <Key Name="scripts" KeyType="IIsWebVirtualDir" Path="/srv/scripts">
            <Key Name="cgi" KeyType="IIsWebVirtualDir" Path="/srv/cgi"/>
          </Key>
          <Key Name="docs" KeyType="IIsWebDirectory">
            <Key Name="old" KeyType="IIsWebVirtualDir" Path="/srv/old"/>
          </Key>
        </Key>
      </Key>
    </Key>
  </Key>
</Metabase>
)";

class MetabaseTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override {
    std::string error;
    // A failed ASSERT in SetUp skips the test body, so no test runs on a tree that did not load.
    ASSERT_TRUE(metabase.load_text(SAMPLE, error)) << error;
  }
  platform::Metabase metabase;
};

TEST_F(MetabaseTest, FindsKeysByPathWithoutRegardToCase) {
  EXPECT_EQ(metabase.find("LM/W3SVC/1/Root").get("Path"), "/srv/www");
  EXPECT_EQ(metabase.find("/lm/w3svc/1/ROOT/Scripts").get("Path"), "/srv/scripts");
  EXPECT_EQ(metabase.find("LM/W3SVC/1").key_type(), "IIsWebServer");
  // Missing keys answer defaults all along a chain.
  EXPECT_FALSE(metabase.find("LM/W3SVC/9/Root"));
  EXPECT_EQ(metabase.find("LM/W3SVC/9").find("Root").get("Path", "none"), "none");
  EXPECT_FALSE(metabase.find("LM/W3SVC/9").set("Path", "/x"));
  // Name and KeyType are identity, not properties.
  EXPECT_FALSE(metabase.find("LM/W3SVC/1").set("Name", "7"));
  EXPECT_FALSE(metabase.find("LM/W3SVC/1").has("KeyType"));
}

TEST_F(MetabaseTest, EditsSurviveASaveAndReload) {
  // Works on the tree itself and not on a copy: the edits made through it must appear in what is
  // saved.
  platform::MetabaseKey filters = metabase.find("LM/W3SVC/Filters");
  ASSERT_TRUE(filters.set("FilterLoadOrder", "Other"));
  EXPECT_TRUE(filters.remove("veyrguard2"));
  // The first call matched the name without regard to case and removed the key, so there is
  // nothing left to remove.
  EXPECT_FALSE(filters.remove("Veyrguard2"));
  platform::MetabaseKey added = filters.add("New", "IIsFilter");
  ASSERT_TRUE(added.set("FilterPath", "/opt/new.so"));
  EXPECT_EQ(filters.add("New", "").key_type(), "IIsFilter");  // an existing key keeps its type
  EXPECT_TRUE(metabase.find("LM/W3SVC/1").erase("ServerComment"));
  // Neither 3 nor Root exists yet; ensure makes both and returns the last part of the path.
  EXPECT_EQ(metabase.ensure("LM/W3SVC/3/Root").name(), "Root");

  std::string error;
  ASSERT_TRUE(metabase.save(platform::metabase_file(), error)) << error;
  // A second object, so the checks below see what was written and not the edited tree in memory.
  platform::Metabase reread;
  ASSERT_TRUE(reread.load(platform::metabase_file(), error)) << error;
  EXPECT_EQ(reread.find("LM/W3SVC/Filters").get("FilterLoadOrder"), "Other");
  EXPECT_FALSE(reread.find("LM/W3SVC/Filters/Veyrguard2"));
  EXPECT_EQ(reread.find("LM/W3SVC/Filters/New").get("FilterPath"), "/opt/new.so");
  EXPECT_FALSE(reread.find("LM/W3SVC/1").has("ServerComment"));
  EXPECT_TRUE(reread.find("LM/W3SVC/3/Root"));
  std::vector<std::string> names;
  for (const platform::MetabaseKey& key : reread.find("LM/W3SVC/Filters").children())
    names.push_back(key.name());
  // The order of the keys survives, with the added one last. It is listed once although add was
  // called twice for it.
  EXPECT_EQ(names, (std::vector<std::string>{"Other", "Unlisted", "New"}));
}

TEST_F(MetabaseTest, UnreadableFilesAreReportedWithTheirReason) {
  std::string error;
  EXPECT_FALSE(metabase.load(sysroot.path() / "missing.xml", error));
  EXPECT_NE(error.find("missing.xml"), std::string::npos);
  testsupport::write_text(sysroot.path() / "broken.xml", "<Metabase><Key Name=\"LM\"></Metabase>");
  EXPECT_FALSE(metabase.load(sysroot.path() / "broken.xml", error));
  EXPECT_NE(error.find("at byte"), std::string::npos);
  EXPECT_FALSE(metabase.load_text("<Other/>", error));
  // A failed load keeps the tree that was there.
  EXPECT_EQ(metabase.find("LM/W3SVC/1/Root").get("Path"), "/srv/www");
}

TEST_F(MetabaseTest, SitesComeInInstanceOrderWithBindingsAndDirectories) {
  std::vector<webhost::SiteConfig> sites;
  std::string error;
  ASSERT_TRUE(webhost::read_sites(metabase, sites, error)) << error;
  // Info lies beside the two numbered keys but is not a web server, so it does not count as a
  // site.
  ASSERT_EQ(sites.size(), 2u);
  const webhost::SiteConfig& first = sites[0];
  EXPECT_EQ(first.instanceId, 1u);
  EXPECT_EQ(first.serverComment, "Default Web Site");
  ASSERT_EQ(first.bindings.size(), 2u);
  EXPECT_EQ(first.bindings[0].address, "127.0.0.1");
  EXPECT_EQ(first.bindings[0].port, 8080);
  EXPECT_EQ(first.bindings[0].hostName, "");
  // The brackets in the binding keep the colons of the IPv6 address apart from those before the
  // port and the host name. They are not part of the address.
  EXPECT_EQ(first.bindings[1].address, "::1");
  EXPECT_EQ(first.bindings[1].hostName, "www.example");
  EXPECT_EQ(webhost::map_url_to_path(first, "/index.htm"), "/srv/www/index.htm");
  EXPECT_EQ(webhost::map_url_to_path(first, "/scripts/a.asp"), "/srv/scripts/a.asp");
  // The entries for /, /scripts and /scripts/cgi all match this URL. The longest wins, and the
  // rest of the URL is appended to its path.
  EXPECT_EQ(webhost::map_url_to_path(first, "/scripts/cgi/x"), "/srv/cgi/x");
  EXPECT_EQ(webhost::map_url_to_path(first, "/docs/old/a"), "/srv/old/a");
  // docs is a plain directory without a Path, so this URL falls back to the root's path, while old
  // below docs has a path of its own.
  EXPECT_EQ(webhost::map_url_to_path(first, "/docs/new"), "/srv/www/docs/new");
  EXPECT_EQ(sites[1].instanceId, 2u);
}

TEST_F(MetabaseTest, BrokenSitesAreRefusedByName) {
  struct Case {
    const char* bindings;
    bool ok;
  };
  // The last colon may be left out, and having no bindings is allowed. Refused are an empty port,
  // 99999 (above 65535), a port with a letter, an unclosed bracket and an address without a port.
  const Case cases[] = {
      {"127.0.0.1:80:", true},     {"127.0.0.1:80", true},   {"", true},          {"127.0.0.1:", false},
      {"127.0.0.1:99999:", false}, {"127.0.0.1:8x:", false}, {"[::1:80:", false}, {"localhost", false},
  };
  for (const Case& c : cases) {
    // Site 1 stays valid throughout, so an error has to come from site 2 and name it.
    metabase.find("LM/W3SVC/2").set("ServerBindings", c.bindings);
    std::vector<webhost::SiteConfig> sites;
    std::string error;
    EXPECT_EQ(webhost::read_sites(metabase, sites, error), c.ok) << c.bindings;
    if (!c.ok) {
      EXPECT_NE(error.find("site 2"), std::string::npos) << error;
    }
  }
  // Good bindings go back in first, so that the absent Root is the one reason left to refuse the
  // site.
  metabase.find("LM/W3SVC/2").set("ServerBindings", "127.0.0.1:80:");
  metabase.find("LM/W3SVC/2").remove("Root");
  std::vector<webhost::SiteConfig> sites;
  std::string error;
  EXPECT_FALSE(webhost::read_sites(metabase, sites, error));
}

// A site's directories nested as deep as a file can make them: the file
// loads, and the site is refused by name instead of exhausting the stack.
TEST_F(MetabaseTest, DeeplyNestedDirectoriesAreRefusedWithoutExhaustingTheStack) {
  struct Case {
    size_t depth;
    bool ok;
  };
  const Case cases[] = {
      {webhost::MAX_DIRECTORY_DEPTH, true}, {webhost::MAX_DIRECTORY_DEPTH + 1, false}, {100000, false}};
  for (const Case& c : cases) {
    // Plain directories, then a virtual directory at `depth` below Root.
    std::string nested;
    // Starts at 1 because the virtual directory is a level itself: depth 1 gives no plain
    // directory, depth 3 gives two above it.
    for (size_t i = 1; i < c.depth; ++i) nested += R"(<Key Name="d" KeyType="IIsWebDirectory">)";
    nested += R"(<Key Name="v" KeyType="IIsWebVirtualDir" Path="/srv/deep"/>)";
    for (size_t i = 1; i < c.depth; ++i) nested += "</Key>";
    testsupport::write_text(
        platform::metabase_file(),
        R"(<Metabase><Key Name="LM"><Key Name="W3SVC"><Key Name="1" KeyType="IIsWebServer" )"
        R"(ServerBindings="127.0.0.1:80:"><Key Name="Root" KeyType="IIsWebVirtualDir" )"
        R"(Path="/srv/www">)" +
            nested + "</Key></Key></Key></Key></Metabase>");
    platform::Metabase deep;
    std::string error;
    // Asserted for all three depths: loading must get through 100000 levels too, as the limit is
    // applied by read_sites.
    ASSERT_TRUE(deep.load(platform::metabase_file(), error)) << error;
    std::vector<webhost::SiteConfig> sites;
    EXPECT_EQ(webhost::read_sites(deep, sites, error), c.ok) << c.depth;
    if (c.ok) {
      ASSERT_EQ(sites.size(), 1u);
      ASSERT_EQ(sites[0].directories.size(), 2u);
      EXPECT_EQ(sites[0].directories[1].path, "/srv/deep");
    } else {
      EXPECT_NE(error.find("site 1: directories nest deeper than"), std::string::npos) << error;
    }
  }
}

TEST_F(MetabaseTest, FiltersFollowTheLoadOrder) {
  std::vector<webhost::FilterEntry> filters;
  std::string error;
  ASSERT_TRUE(webhost::read_filters(metabase, filters, error)) << error;
  // The third filter key is not in the load order. Blanks around the names are dropped, and the
  // trailing comma does not add an empty name.
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].name, "Veyrguard2");
  EXPECT_EQ(filters[0].path, "/opt/vg/libVeyrguard.so");
  EXPECT_EQ(filters[0].description, "Veyrguard v 2.0");
  EXPECT_EQ(filters[1].name, "Other");

  platform::MetabaseKey node = metabase.find("LM/W3SVC/Filters");
  // A name without a key, and one name twice in different case, each make the whole read fail
  // instead of being skipped.
  for (const char* order : {"Veyrguard2,Missing", "Veyrguard2,veyrguard2"}) {
    node.set("FilterLoadOrder", order);
    EXPECT_FALSE(webhost::read_filters(metabase, filters, error)) << order;
    EXPECT_FALSE(error.empty());
  }
  node.set("FilterLoadOrder", "");
  ASSERT_TRUE(webhost::read_filters(metabase, filters, error));
  // The filter keys still exist, but the order alone decides. The vector is reused from the reads
  // above, so no old entries may stay in it.
  EXPECT_TRUE(filters.empty());
}

TEST(LoopbackAddress, OnlyLoopbackQualifies) {
  EXPECT_TRUE(webhost::is_loopback_address("127.0.0.1"));
  EXPECT_TRUE(webhost::is_loopback_address("127.8.9.10"));
  EXPECT_TRUE(webhost::is_loopback_address("::1"));
  EXPECT_FALSE(webhost::is_loopback_address(""));
  EXPECT_FALSE(webhost::is_loopback_address("0.0.0.0"));
  EXPECT_FALSE(webhost::is_loopback_address("10.0.0.1"));
  EXPECT_FALSE(webhost::is_loopback_address("localhost"));
  EXPECT_FALSE(webhost::is_loopback_address("::"));
}

}  // namespace
