// Seeds a test's system root with what the shared modules expect of a
// machine: a computer name and the shipped language servers (no OEM
// server: that one is optional and only the demo registers it). Link
// vg_resources to use it.
//
//   testsupport::TempSysroot root;
//   ASSERT_TRUE(common::testing::seed_system("WEBHOST01"));
#pragma once
#include <string>

#include "common/system_api.h"
#include "platform/registry.h"
#include "platform/resources/resource_servers.h"

namespace common::testing {

inline bool seed_system(const std::string& computerName = "WEBHOST01") {
  return platform::write_registry_string(COMPUTER_NAME_KEY, "ComputerName", computerName) &&
         resources::install_shipped_tables();
}

}  // namespace common::testing
