// The demo laid into the test's system root and the filter in the in-process
// web host on the demo site; at the end the worker threads stop and the
// policy tree is freed. A test that changes the demo's files does so before
// it calls load().
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "filter/entry_points.h"
#include "filter/policy_loader.h"
#include "filter/tests/demo_policy.h"
#include "filter/thread_registry.h"
#include "platform/testsupport/temp_sysroot.h"
#include "platform/webhost/driver.h"

namespace testpolicy {

inline constexpr uint32_t DEMO_SITE = 1;

class DemoHostTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override {
    demo = lay_demo(sysroot.path());
    ASSERT_FALSE(demo.install.empty());
    filter = webhost::LoadedFilter::from_functions("veyrguard", nullptr, FilterGetVersion, FilterProc);
    site.instanceId = DEMO_SITE;
    site.directories = {{"/", demo.site.string()}};
  }
  void TearDown() override {
    terminate_thread_ll();
    free_policy_root(publish_policy_root(nullptr));
  }
  void load() {
    LoadPolicies();
    ASSERT_NE(currentPolicyRoot.load(), nullptr);
  }

  DemoInstall demo;
  std::unique_ptr<webhost::LoadedFilter> filter;
  webhost::SiteConfig site;
};

}  // namespace testpolicy
