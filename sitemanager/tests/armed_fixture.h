// The ground of the tests against the running filter: the policy files and
// install-root key from a first load, the filter registered in the metabase
// and webhost (W3SVC) started; requests on loopback; the webhost pid and the
// filter entries of the metabase; vg-console runs in script mode.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/global_events.h"
#include "common/service_procedures.h"
#include "sitemanager/tests/editing_fixture.h"

namespace sites::testing {

struct Response {
  int status = 0;
  std::string text;  // head and body
};

// One GET on 127.0.0.1:port; status 0 when nothing answered.
inline Response http_get(int port, const std::string& target) {
  Response response;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) response.text.append(buffer, n);
    }
  }
  ::close(fd);
  if (response.text.rfind("HTTP/1.", 0) == 0 && response.text.size() > 12)
    response.status = std::atoi(response.text.c_str() + 9);
  return response;
}

class ArmedTest : public EditingTest {
 public:
  void SetUp() override {
    EditingTest::SetUp();  // the first load writes the policy files and the install-root key
    if (HasFatalFailure()) return;
    g.gHost = &log_;
    g.gMetabasePath = std::string("IIS://") + COMPUTER + "/W3Svc";
    g.gFilterDllPath = (install() / "libVeyrguard.so").string();
    // The web service's filter node, with an empty load order, as a fresh web server has it.
    platform::Metabase metabase;
    std::string error;
    ASSERT_TRUE(metabase.load(platform::metabase_file(), error)) << error;
    metabase.find("LM/W3SVC").add("Filters", "IIsFilters").set("FilterLoadOrder", "");
    ASSERT_TRUE(metabase.save(platform::metabase_file(), error)) << error;
  }

  // Registers the filter and starts webhost; true once it blocks a keyword.
  bool arm_and_start() {
    return common::AddFilter(g) && common::StartWebServices(g) == 0 && blocked("/?q=%3Cscript") == 406;
  }
  // The status of a request once it is 406, or the last one after a bounded wait.
  int blocked(const std::string& target) {
    int status = 0;
    for (int i = 0; i < 300 && status != 406; ++i) {
      status = http_get(port, target).status;
      if (status != 406) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
  }
  pid_t webhost_pid() {
    for (const auto& pids : platform::scm::running_service_pids())
      if (pids.program != 0) return pids.program;
    return 0;
  }
  // The filter's entries in the metabase: the load order, its path and state.
  std::string filter_entry(const char* property) {
    platform::Metabase metabase;
    std::string error;
    if (!metabase.load(platform::metabase_file(), error)) return "<unreadable>";
    platform::MetabaseKey filters = metabase.find("LM/W3SVC/Filters");
    if (std::string(property) == "FilterLoadOrder") return filters.get("FilterLoadOrder", "");
    return metabase.find("LM/W3SVC/Filters/Veyrguard2").get(property, "<none>");
  }
  // Runs vg-console on this system in script mode; its exit status.
  int run_script(const std::string& steps) {
    std::filesystem::path script = sysroot.path() / "steps.script";
    testsupport::write_text(script, steps);
    return run_console_script(script);
  }
  std::string console_output() { return testsupport::read_text(sysroot.path() / "console.out"); }

  // The common procedures log nowhere the test reads.
  struct QuietHost : common::HostContext {
    void log(std::string_view) override {}
    bool quiet() const override { return true; }
    std::string locale_id() const override { return "409"; }
    std::string app_title() const override { return ""; }
    ui::ModalPresenter& presenter() override { return presenter_; }
    void add_outline_node(const dispatch::ObjectRef&) override {}
    void set_status(std::string_view) override {}
    ui::ScriptedPresenter presenter_;
  } log_;
  common::Globals g;
};

}  // namespace sites::testing
