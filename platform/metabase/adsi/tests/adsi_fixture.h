// A system root with a computer name and a small metabase for the directory tests.
#pragma once
#include "platform/metabase/adsi/adsi.h"
#include "platform/registry.h"
#include "platform/testsupport/temp_sysroot.h"

namespace adsi_test {

// The tests depend on details here: site 2 has no properties, Root has no children, the load order
// is "sspifilt", and the cache tests replace the word "Default" in the text.
constexpr const char* METABASE = R"(<?xml version="1.0"?>
<Metabase>
  <Key Name="LM" KeyType="IIsComputer">
    <Key Name="W3SVC" KeyType="IIsWebService">
      <Key Name="Filters" KeyType="IIsFilters" FilterLoadOrder="sspifilt">
        <Key Name="sspifilt" KeyType="IIsFilter" FilterPath="/x/sspifilt.so" FilterState="1"/>
      </Key>
      <Key Name="1" KeyType="IIsWebServer" ServerComment="Default Web Site">
        <Key Name="Root" KeyType="IIsWebVirtualDir" Path="/srv/www"/>
      </Key>
      <Key Name="2" KeyType="IIsWebServer"/>
    </Key>
  </Key>
</Metabase>
)";

class AdsiTest : public testsupport::SysrootTest {
 protected:
  // Runs before each test, so changes made to the metabase by one test do not reach the next.
  void SetUp() override {
    ASSERT_TRUE(platform::write_registry_string(
        "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName", "WEBHOST01"));
    testsupport::write_text(sysroot.path() / "metabase.xml", METABASE);
  }
  // A failed bind marks the test as failed but does not end it; the object is then returned as
  // GetObject left it.
  dispatch::ObjectRef bind(const std::string& path) {
    dispatch::ObjectRef object;
    dispatch::DispatchError error = adsi::GetObject(path, object);
    EXPECT_FALSE(error.failed()) << path << ": " << error.description;
    return object;
  }
};

}  // namespace adsi_test
