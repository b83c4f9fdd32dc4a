// Fuzzes the event bus's frame decoder and event posting: the first byte
// picks the chunk size the bytes arrive in and how they are taken; every
// complete frame is posted through a routing tree to an in-process client
// that checks what it gets.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "eventbus/event_manager.h"
#include "eventbus/frame_reader.h"
#include "platform/registry.h"

namespace {

// A field's text is its bytes up to the first zero, or all of them: never
// more, never less.
bool is_field_text(const char* text, const char* field, size_t width) {
  size_t length = std::strlen(text);
  return length == strnlen(field, width) && std::memcmp(text, field, length) == 0;
}

class CheckingClient : public CEventClient {
 public:
  int MessageProc(CEnvelope* envelope, const CString&) override {
    const CAddress* address = envelope->GetAddress();
    const eventbus::BusEventRecord& record = *envelope->GetRecordMessage()->GetRecord();
    if (address->GetLastLevel() > 5) std::abort();
    for (int i = 0; i <= address->GetLastLevel(); ++i) {
      if (std::strlen(address->GetLine(i)) > sizeof record.name) std::abort();
    }
    if (!is_field_text(address->GetLine(4), record.category, sizeof record.category)) std::abort();
    // The subsystem lies between two dashes of the name.
    if (std::strlen(envelope->GetRecordMessage()->GetSubsystem()) > sizeof record.name - 2) std::abort();
    envelope->Release();
    return 1;
  }
};

void subscribe(const std::string& name, const char* value, const char* text) {
  std::string key = std::string(eventbus::SUBSCRIBERS_KEY) + "\\F\\C\\Subscriptions\\" + name;
  HKEY handle = nullptr;  // a subscription may have no values at all
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr);
  RegCloseKey(handle);
  if (value) platform::write_registry_string(key.c_str(), value, text);
}

char fuzzRoot[] = "/tmp/vg-fuzz-bus-XXXXXX";

CEventManager* make_manager() {
  if (::mkdtemp(fuzzRoot) == nullptr) std::abort();
  ::setenv("VEYRGUARD_SYSROOT", fuzzRoot, 1);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(fuzzRoot, ec);
  });
  std::string details = std::string(eventbus::SUBSCRIBERS_KEY) + "\\F\\C\\Client Details";
  platform::write_registry_string(details.c_str(), "Client Type", "Handler");
  subscribe("All", "Workgroup", "*");
  subscribe("Root", nullptr, nullptr);
  auto* manager = new CEventManager;
  manager->SetClientFactory(
      [](const std::string&, const std::string&) { return std::make_unique<CheckingClient>(); });
  manager->Init();
  return manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  static CEventManager* manager = make_manager();
  if (size == 0) return 0;
  size_t chunk = input[0] % 97 + 1;
  // The high bit receives in place as the endpoint does, up to Room(); otherwise Feed.
  bool inPlace = (input[0] & 0x80) != 0;
  eventbus::FrameReader reader;
  for (size_t at = 1; at < size;) {
    size_t taken;
    if (inPlace) {
      taken = std::min({chunk, size - at, reader.Room()});
      std::memcpy(reader.WritePosition(), input + at, taken);
      reader.Commit(taken);
      if (reader.Room() > 0 && taken == 0) std::abort();
    } else {
      taken = reader.Feed(input + at, std::min(chunk, size - at));
      if (reader.Wanted() > 0 && taken == 0) std::abort();  // a reader that wants bytes takes them
    }
    at += taken;
    if (reader.GetState() == eventbus::FrameReader::State::Bad) break;
    if (reader.GetState() == eventbus::FrameReader::State::Complete) {
      manager->PostEvent(&reader.Record());
      reader.Next();
    }
  }
  if (eventbus::live_envelopes() != 0) std::abort();
  return 0;
}
