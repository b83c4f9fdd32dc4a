// Every refusal of the SCM gives its code and changes nothing: neither the
// configuration in the registry nor any run state.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include "platform/registry.h"
#include "platform/scm/refused_rights.h"
#include "platform/scm/service_config.h"
#include "platform/scm/service_state.h"
#include "platform/testsupport/scm_sysroot.h"

namespace {

using testsupport::ScmSysrootTest;

// The registry and the state files, byte for byte.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  // Files are keyed by path relative to the root, so two snapshots are equal only when both the
  // set of files and the text of each one match. An added, removed or rewritten file shows up as a
  // difference.
  std::map<std::string, std::string> files;
  for (const char* folder : {"registry", "scm"}) {
    // With an error code the iterator starts at the end instead of throwing when the folder cannot
    // be opened, so a folder that does not exist yet adds nothing to the map.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root / folder, ec);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      std::string name = it->path().filename().string();
      // Lock files and files directly inside a logs folder stay out of the comparison, so a change
      // in them does not count as a changed configuration or run state.
      if (!it->is_regular_file() || name == ".lock" || it->path().parent_path().filename() == "logs")
        continue;
      files[std::filesystem::relative(it->path(), root).string()] = testsupport::read_text(it->path());
    }
  }
  return files;
}

// Holds one service for each kind of refusal: W3SVC with dep depending on it, off disabled, lost
// depending on a service that does not exist, and ghost whose program is missing. The key
// NORVANEFMON carries a value but is no service. Several tests rely on exactly this set, so
// changing one entry can alter what they prove.
class ScmRefusals : public ScmSysrootTest {
 protected:
  void SetUp() override {
    manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    create_test_service("W3SVC");
    create_test_service("dep", "", "W3SVC");
    create_test_service("off");
    create_test_service("lost", "", "missing");
    SC_HANDLE off = OpenServiceA(manager, "off", SERVICE_ALL_ACCESS);
    // SERVICE_NO_CHANGE and the null arguments leave the other settings alone; the call changes
    // just the start type.
    ASSERT_TRUE(ChangeServiceConfigA(off, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    CloseServiceHandle(off);
    // The quotes keep the blank inside the path, so the whole path is taken as the program.
    // Creation must accept a program that does not exist; its absence is to surface when the
    // service is started.
    std::string noProgram = "\"" + (sysroot.path() / "nothing here").string() + "\"";
    SC_HANDLE ghost = CreateServiceA(manager, "ghost", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, noProgram.c_str(), nullptr,
                                     nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(ghost, nullptr);
    CloseServiceHandle(ghost);
    // A key with values but no program: not a service.
    ASSERT_TRUE(
        platform::write_registry_string("SYSTEM\\CurrentControlSet\\Services\\NORVANEFMON", "INI", "/x"));
  }
  // Service handles go first, then the manager they were opened through, and the base class tears
  // down last.
  void TearDown() override {
    for (SC_HANDLE handle : opened) CloseServiceHandle(handle);
    CloseServiceHandle(manager);
    ScmSysrootTest::TearDown();
  }
  // Handles the test opens are closed at its end.
  SC_HANDLE keep(SC_HANDLE handle) {
    // A null from a refused open is passed through but not recorded, so tests can wrap calls that
    // are expected to fail and TearDown closes just real handles.
    if (handle != nullptr) opened.push_back(handle);
    return handle;
  }
  // Full access is the default; a test passes a smaller mask when the missing right is the thing
  // it checks.
  SC_HANDLE open(const char* name, DWORD access = SERVICE_ALL_ACCESS) {
    return keep(OpenServiceA(manager, name, access));
  }
  SC_HANDLE manager = nullptr;
  std::vector<SC_HANDLE> opened;
};

TEST_F(ScmRefusals, EachRefusalGivesItsCodeAndChangesNothing) {
  SC_HANDLE w3svc = open("W3SVC");
  SC_HANDLE dep = open("dep");
  // W3SVC is never started by name here. Starting dep has to bring up the service it depends on,
  // and the rows "already running" and "dependents still running" need both of them up.
  ASSERT_TRUE(StartServiceA(dep, 0, nullptr));
  ASSERT_TRUE(wait_for_state("dep", SERVICE_RUNNING));
  SERVICE_STATUS status{};

  // The call returns the success of the operation as a bool, with a non-null handle counting as
  // success, so one check fits services, controls and creations alike.
  struct Case {
    const char* what;
    DWORD code;
    std::function<bool()> call;
  };
  // The rows share one set of running services. They can follow one another because each refusal
  // is required to leave that set as it was. The lower-case "norvanefmon" and "w3svc" also check
  // that names match without regard to case.
  const Case cases[] = {
      {"unknown service", ERROR_SERVICE_DOES_NOT_EXIST, [&] { return open("nobody") != nullptr; }},
      {"a key without ImagePath", ERROR_SERVICE_DOES_NOT_EXIST,
       [&] { return open("norvanefmon") != nullptr; }},
      {"disabled", ERROR_SERVICE_DISABLED, [&] { return StartServiceA(open("off"), 0, nullptr); }},
      {"already running", ERROR_SERVICE_ALREADY_RUNNING, [&] { return StartServiceA(w3svc, 0, nullptr); }},
      {"not active", ERROR_SERVICE_NOT_ACTIVE,
       [&] { return ControlService(open("off"), SERVICE_CONTROL_STOP, &status); }},
      {"dependents still running", ERROR_DEPENDENT_SERVICES_RUNNING,
       [&] { return ControlService(w3svc, SERVICE_CONTROL_STOP, &status); }},
      {"no program", ERROR_FILE_NOT_FOUND, [&] { return StartServiceA(open("ghost"), 0, nullptr); }},
      {"dependency cycle", ERROR_CIRCULAR_DEPENDENCY,
       [&] {
         // The new dependency would close the loop W3SVC -> dep -> W3SVC. The list is a
         // double-null-terminated string: the written \0 ends the name and the literal's own
         // terminator ends the list.
         return ChangeServiceConfigA(w3svc, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr,
                                     nullptr, nullptr, "dep\0", nullptr, nullptr, nullptr);
       }},
      {"a dependency failed", ERROR_SERVICE_DEPENDENCY_FAIL,
       [&] { return StartServiceA(open("lost"), 0, nullptr); }},
      {"already exists", ERROR_SERVICE_EXISTS,
       [&] {
         // The name differs from the existing W3SVC in case alone, so a comparison that respects
         // case would wrongly create a second service. Going through keep closes the handle even
         // if the creation succeeds.
         return keep(CreateServiceA(manager, "w3svc", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "/bin/true", nullptr, nullptr,
                                    nullptr, nullptr, nullptr)) != nullptr;
       }},
      {"bad name", ERROR_INVALID_NAME,
       [&] {
         // The C++ literal stands for the three characters a, backslash, b. A backslash separates
         // key names in a registry path, so such a name could not be a single key.
         return keep(CreateServiceA(manager, "a\\b", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "/bin/true", nullptr, nullptr,
                                    nullptr, nullptr, nullptr)) != nullptr;
       }},
      {"a right the handle lacks", ERROR_ACCESS_DENIED,
       [&] { return StartServiceA(open("off", SERVICE_QUERY_STATUS), 0, nullptr); }},
  };
  for (const Case& c : cases) {
    // The snapshot is taken anew for each row, so a change made by one row is reported there and
    // not again by the rows after it.
    auto before = snapshot(sysroot.path());
    EXPECT_FALSE(c.call()) << c.what;
    // The error code is read before the second snapshot, because the file work of a snapshot could
    // replace it.
    EXPECT_EQ(GetLastError(), c.code) << c.what;
    EXPECT_EQ(snapshot(sysroot.path()), before) << c.what;
  }
}

// The same start is tried with the lock held and after its release. Its success at the end shows
// that the lock alone caused the refusal.
TEST_F(ScmRefusals, LockedDatabaseRefusesStarts) {
  SC_LOCK lock = LockServiceDatabase(manager);
  ASSERT_NE(lock, nullptr);
  // The lock is not recursive: the very manager handle that holds it is refused a second one.
  EXPECT_EQ(LockServiceDatabase(manager), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DATABASE_LOCKED);
  // Taken after the lock is acquired, so whatever the lock itself may write is in both snapshots
  // and the comparison covers just the start.
  auto before = snapshot(sysroot.path());
  EXPECT_FALSE(StartServiceA(open("W3SVC"), 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DATABASE_LOCKED);
  EXPECT_EQ(snapshot(sysroot.path()), before);
  ASSERT_TRUE(UnlockServiceDatabase(lock));
  EXPECT_TRUE(StartServiceA(open("W3SVC"), 0, nullptr));
}

TEST_F(ScmRefusals, DenySwitchAndRightsOfTheManager) {
  // The presence of this file turns away even the smallest manager access. Once it is removed, the
  // same open succeeds without any other step.
  testsupport::write_text(sysroot.path() / "scm" / ".deny", "");
  EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  std::filesystem::remove(sysroot.path() / "scm" / ".deny");
  // This handle may connect but neither lock the database nor create services, so both calls below
  // must fail on rights although their other arguments are valid.
  SC_HANDLE connectOnly = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(connectOnly, nullptr);
  EXPECT_EQ(LockServiceDatabase(connectOnly), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateServiceA(connectOnly, "new", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "/bin/true", nullptr, nullptr, nullptr,
                           nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseServiceHandle(connectOnly);
  // The second close must be recognised as naming a handle that is gone. For this reason the
  // handle is closed here by the test and not given to keep.
  EXPECT_FALSE(CloseServiceHandle(connectOnly));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ScmRefusals, RefusedRightsOfOneService) {
  // The rights are set under the lower-case name and tested under "W3SVC", so both spellings must
  // lead to the same record.
  ASSERT_TRUE(platform::scm::set_refused_rights("w3svc", SERVICE_START | SERVICE_CHANGE_CONFIG));
  struct Case {
    const char* service;
    DWORD access;
    bool opens;
  };
  // A request is refused whole as soon as it contains one refused right; it is not trimmed to the
  // rest. So the row with start, query-status and change-config fails although query-status is
  // allowed, while stop with query-config shares no refused bit and opens. The dep row shows that
  // the list belongs to one service.
  const Case cases[] = {
      {"W3SVC", SERVICE_START, false},
      {"W3SVC", SERVICE_CHANGE_CONFIG, false},
      {"W3SVC", SERVICE_START | SERVICE_QUERY_STATUS | SERVICE_CHANGE_CONFIG, false},
      {"W3SVC", SERVICE_ALL_ACCESS, false},
      {"W3SVC", SERVICE_QUERY_STATUS, true},
      {"W3SVC", SERVICE_STOP | SERVICE_QUERY_CONFIG, true},
      {"dep", SERVICE_ALL_ACCESS, true},
  };
  for (const Case& c : cases) {
    // Cleared so that an access-denied code left by an earlier row cannot satisfy the check below.
    SetLastError(0);
    EXPECT_EQ(open(c.service, c.access) != nullptr, c.opens) << c.service << " " << c.access;
    if (!c.opens) {
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.access;
    }
  }
  // The list holds the rights by name; a name it does not know refuses every right.
  EXPECT_EQ(testsupport::read_text(sysroot.path() / "scm" / "refused" / "w3svc"), "change-config\nstart\n");
  // The misspelt "strat" makes the whole list unreadable as rights, so the result is full refusal
  // and not just query-status. The open with SERVICE_STOP fails for that reason, though no line
  // names stop.
  testsupport::write_text(sysroot.path() / "scm" / "refused" / "dep", "query-status\nstrat\n");
  EXPECT_EQ(platform::scm::refused_rights("DEP"), SERVICE_ALL_ACCESS);
  EXPECT_EQ(open("dep", SERVICE_STOP), nullptr);
  // Lifted, the rights are given again.
  ASSERT_TRUE(platform::scm::set_refused_rights("W3SVC", 0));
  EXPECT_NE(open("W3SVC", SERVICE_ALL_ACCESS), nullptr);
}

// Follows one group through creation and two changes, reading the stored configuration back after
// each step instead of trusting the return value.
TEST_F(ScmRefusals, LoadOrderGroupIsRecorded) {
  SC_HANDLE created = keep(CreateServiceA(
      manager, "grouped", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
      SERVICE_ERROR_NORMAL, "/bin/true", "Filters", nullptr, nullptr, nullptr, nullptr));
  ASSERT_NE(created, nullptr);
  platform::scm::ServiceConfig config;
  ASSERT_EQ(platform::scm::read_service_config("grouped", config), 0u);
  EXPECT_EQ(config.loadOrderGroup, "Filters");
  ASSERT_TRUE(ChangeServiceConfigA(created, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_EQ(platform::scm::read_service_config("grouped", config), 0u);
  EXPECT_EQ(config.loadOrderGroup, "Filters") << "NULL keeps the group";
  // A non-null group replaces the old one as given: the single blank is stored untrimmed, in
  // contrast to the null above.
  ASSERT_TRUE(ChangeServiceConfigA(created, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr,
                                   " ", nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_EQ(platform::scm::read_service_config("grouped", config), 0u);
  EXPECT_EQ(config.loadOrderGroup, " ");
}

TEST_F(ScmRefusals, CreateCompletesAKeyWithoutImagePath) {
  // The fixture has already written INI under this key. Creation must fill in the existing key,
  // neither refusing it as an existing service nor replacing it.
  SC_HANDLE service = CreateServiceA(manager, "NORVANEFMON", nullptr, SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     "/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr) << GetLastError();
  CloseServiceHandle(service);
  std::string ini;
  EXPECT_TRUE(platform::read_registry_string("SYSTEM\\CurrentControlSet\\Services\\NORVANEFMON", "INI", ini));
  EXPECT_EQ(ini, "/x") << "the values published before stay";
  // The same lower-case lookup is refused in the table of refusals above; it succeeds here because
  // the key now has a program.
  EXPECT_NE(open("norvanefmon"), nullptr);
}

}  // namespace
