// A policy store over a generated policy file set of two sites, with the
// real filter loading what the store writes and answering driven requests.
#pragma once
#include <gtest/gtest.h>

#include "filter/entry_points.h"
#include "filter/policy_loader.h"
#include "filter/policy_model.h"
#include "filter/thread_registry.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/webhost/driver.h"
#include "policy/catalog.h"
#include "policy/ini_document.h"
#include "policy/load_policy.h"
#include "policy/save_policy.h"
#include "policy/url_entries.h"
#include "policy/validate_policies.h"
#include "policy/web_sites.h"
#include "store_fixture.h"

namespace policytest {

// Joins the policy store and the filter over one set of files, so a test can save a policy and see
// how a request is answered. SetUp has to run in its order: the pages and the metabase come first,
// then the site list, the policy files made for those sites, and the catalog. A test then usually
// adds URL policies, shows a node, changes and saves it, and drives requests. The helpers shown()
// and own() tell apart what the store holds in memory and what a file holds.
class FilterStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::write_registry_string("SOFTWARE\\Norvane\\Veyrguard2", "Path", install().string()));
    for (const char* dir : {"", "a", "a/b", "a/d", "c"})
      testsupport::write_text(wwwroot() / dir / "x.htm", "x");
    // Both sites serve the same folder, so the pages are alike and only the policies can differ.
    write_metabase({{"1", "Main", wwwroot().string()}, {"2", "Second", wwwroot().string()}}, {});
    ASSERT_TRUE(policy::webs::GetWebSites(*store));
    ASSERT_TRUE(policy::webs::ValidatePolicies(*store, shipped_template()));
    ASSERT_TRUE(policy::webs::LDData(*store));
    // Takes the entry points linked into the test program, so no filter library has to be loaded
    // from disk.
    filter = webhost::LoadedFilter::from_functions("veyrguard", nullptr, FilterGetVersion, FilterProc);
  }
  void TearDown() override {
    terminate_thread_ll();
    // Publishing null withdraws the current policy tree, and what the call hands back is then
    // freed.
    free_policy_root(publish_policy_root(nullptr));
  }
  std::filesystem::path wwwroot() const { return sysroot.path() / "wwwroot"; }

  // URL policies by path, numbered in order below the site's root entry.
  void url_policies(const std::vector<std::pair<std::string, std::string>>& pathAndText) {
    // The root entry has key 1, so file numbers run one behind the keys: the first path is written
    // as 2=web1-1,1,/a. Each call starts again at web1-1.
    int number = 1;
    for (const auto& [path, text] : pathAndText) {
      std::string name = "web1-" + std::to_string(number);
      testsupport::write_text(policies() / (name + ".ini"), text);
      ASSERT_TRUE(platform::profile_write(policies() / "web1.ini", "url", std::to_string(number + 1).c_str(),
                                          (name + ",1," + path).c_str()));
      ++number;
    }
    // The update works on the PolicyFiles object, and commit() brings it to disk.
    policy::PolicyFiles files;
    policy::config::UpdateURLSection(files, policies() / "web1.ini");
    std::string failed;
    ASSERT_TRUE(files.commit(failed)) << failed;
  }
  void show(const std::string& webId, const std::string& url) {
    ASSERT_TRUE(policy::config::LoadSites(*store, shipped_template(), webId, url));
    store->currentUrl = url;
  }
  policy::Row shown(const std::string& section, const std::string& key) {
    const policy::SectionRows* rows = store->siteData.find(section);
    const policy::Row* row = rows != nullptr ? rows->find(key) : nullptr;
    return row != nullptr ? *row : policy::Row{"<none>", {}};
  }
  // A failed assertion leaves only this helper; the test that called it runs on.
  void save(const std::string& webId, const std::string& url) {
    policy::SaveResult result = policy::config::SaveCurrentSettings(*store, shipped_template(), webId, url);
    ASSERT_TRUE(result.ok) << result.failedFile;
  }
  int status(const std::string& method, const std::string& target) {
    return response(method, target).status_code();
  }
  webhost::DriverResult response(const std::string& method, const std::string& target) {
    return drive(method + " " + target + " HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n");
  }
  // One raw request to site 1, through the filter with the policies as written now.
  webhost::DriverResult drive(const std::string& request) {
    // Loading before every request means a test never has to reload after it changed a file.
    LoadPolicies();
    webhost::SiteConfig site;
    site.instanceId = 1;
    site.directories = {{"/", wwwroot().string()}};
    return webhost::drive_request(site, {filter.get()}, request);
  }
  std::string own(const std::string& file, const std::string& section, const std::string& key) {
    if (!std::filesystem::exists(policies() / file)) return "<none>";
    return policy::IniDocument::parse(testsupport::read_text(policies() / file))
        .value(section, key)
        .value_or("<none>");
  }

  std::unique_ptr<webhost::LoadedFilter> filter;
};

}  // namespace policytest
