/*
 * Registers the test program as a service, watches its state and kills what still runs when a test
 * ends. Each call opens its own manager handle, so no handle is kept between calls. A test creates
 * a service first, has it started by other means, and then polls with wait_for_state(), which is
 * built on query(). Killing goes by the process ids the SCM reports, so it does not depend on a
 * service obeying a stop.
 */
#include "platform/testsupport/scm_sysroot.h"

#include <signal.h>

#include <chrono>
#include <thread>

#include "platform/registry.h"

namespace testsupport {

std::string test_service_program() { return VG_TEST_SERVICE_PROGRAM; }
std::string sc_program() { return VG_SC_PROGRAM; }

void kill_running_services() {
  for (const platform::scm::ServicePids& pids : platform::scm::running_service_pids()) {
    // kill() with 0 would signal the test's own process group, and with -1 nearly everything the
    // account owns, so other values than a real pid are skipped.
    if (pids.program > 0) ::kill(pids.program, SIGKILL);
    if (pids.shim > 0) ::kill(pids.shim, SIGKILL);
  }
}

void ScmSysrootTest::create_test_service(const std::string& name, const std::string& options,
                                         const std::string& dependencies, bool readyOnLaunch) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  std::string list;
  for (size_t start = 0; start < dependencies.size();) {
    size_t end = dependencies.find('/', start);
    if (end == std::string::npos) end = dependencies.size();
    // CreateServiceA takes the dependencies as zero-terminated names with one more zero at the
    // end: "A/B" becomes A, zero, B, zero, zero.
    list += dependencies.substr(start, end - start) + '\0';
    start = end + 1;
  }
  list += '\0';
  // The quotes keep a program path with spaces apart from the options.
  std::string image = "\"" + test_service_program() + "\"" + (options.empty() ? "" : " " + options);
  SC_HANDLE service = CreateServiceA(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     image.c_str(), nullptr, nullptr, list.c_str(), nullptr, nullptr);
  ASSERT_NE(service, nullptr) << "error " << GetLastError();
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  if (readyOnLaunch) {
    ASSERT_TRUE(platform::write_registry_string(
        (std::string(platform::scm::SERVICES_KEY) + "\\" + name).c_str(), "ReadyOn", "launch"));
  }
}

SERVICE_STATUS ScmSysrootTest::query(const std::string& name) {
  // If the service cannot be opened or queried, the zeroed status is returned. Its state 0 is no
  // real service state, so wait_for_state() simply goes on polling.
  SERVICE_STATUS status{};
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceA(manager, name.c_str(), SERVICE_QUERY_STATUS) : nullptr;
  if (service != nullptr) QueryServiceStatus(service, &status);
  if (service != nullptr) CloseServiceHandle(service);
  if (manager != nullptr) CloseServiceHandle(manager);
  return status;
}

bool ScmSysrootTest::wait_for_state(const std::string& name, DWORD state) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (query(name).dwCurrentState == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace testsupport
