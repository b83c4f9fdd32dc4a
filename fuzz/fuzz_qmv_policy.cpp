// Fuzzes the file-monitor policy file: the input is qmv.ini, loaded into the
// entry lists and written again; a second load of what was written must
// write the same text (the written file is a fixed point).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "filemonitor/policy_file.h"
#include "fuzz/fuzz_sysroot.h"
#include "platform/atomic_file.h"
#include "platform/dispatch/member_table.h"

namespace {

class SilentConsole : public dispatch::TableObject {
 public:
  SilentConsole() : TableObject("ConsoleHost") {
    method("WriteDebugInfo", [](dispatch::Args&) { return dispatch::Variant(); });
  }
};

fmon::FmonState loaded(const std::string& path, const dispatch::ObjectRef& console) {
  fmon::FmonState s;
  s.console = console;
  s.PolicyPath = path;
  fmon::LoadPolicy(s);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = (fuzzing::fuzz_sysroot("qmv") / "qmv.ini").string();
  static const dispatch::ObjectRef console = std::make_shared<SilentConsole>();
  if (!platform::write_file_atomically(path, std::string(reinterpret_cast<const char*>(data), size)))
    return 0;
  std::string first;
  dispatch::DispatchError e = dispatch::attempt([&] {
    fmon::FmonState s = loaded(path, console);
    fmon::WritePolicy(s);
    first = fmon::policy_text(s);
  });
  if (e) return 0;
  fmon::FmonState again = loaded(path, console);
  if (fmon::policy_text(again) != first) std::abort();
  return 0;
}
