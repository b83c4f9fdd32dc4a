// The event bus's own costs: posting one event through a routing tree of N
// subscriptions with no-op clients, and decoding one frame.
#include <benchmark/benchmark.h>

#include <cstring>

#include "eventbus/event_manager.h"
#include "eventbus/frame_reader.h"
#include "platform/registry.h"
#include "platform/testsupport/bus_client.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

// Sets up each case once and times only the repeated step. The posting benchmark writes its
// subscriptions to the registry of a temporary system root, then has one manager run Init and post
// the same record over and over to clients that do nothing but release the envelope. The decoding
// benchmark assembles a frame by hand and passes it through one reader again and again, so neither
// registry writes nor record building enter the figures.
class NoOpClient : public CEventClient {
 public:
  int MessageProc(CEnvelope* envelope, const CString&) override {
    envelope->Release();
    return 1;
  }
};

void set_string(const std::string& key, const char* name, const char* text) {
  HKEY handle = nullptr;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr);
  // The size counts the terminating zero, as REG_SZ data should: "VGRD" is stored as 5 bytes.
  RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), std::strlen(text) + 1);
  RegCloseKey(handle);
}

// N subscriptions that all match: a third on "*", a third on DEFAULT/LOCAL,
// a third down to the application.
void BM_PostEvent(benchmark::State& state) {
  testsupport::TempSysroot sysroot;
  for (int i = 0; i < state.range(0); ++i) {
    std::string client = std::string(eventbus::SUBSCRIBERS_KEY) + "\\B\\C" + std::to_string(i);
    set_string(client + "\\Client Details", "Client Type", "Handler");
    std::string subscription = client + "\\Subscriptions\\S";
    // The remainder picks the depth: 0 sets only "*", 1 sets DEFAULT and LOCAL, 2 adds VGRD. With
    // 16 subscriptions that makes 6, 5 and 5; with one, only "*" is measured.
    set_string(subscription, "Workgroup", i % 3 == 0 ? "*" : "DEFAULT");
    if (i % 3 != 0) set_string(subscription, "Host", "LOCAL");
    if (i % 3 == 2) set_string(subscription, "Application", "VGRD");
  }
  CEventManager manager;
  // The factory ignores both arguments, so whichever client is asked for, the event ends in a
  // NoOpClient.
  manager.SetClientFactory(
      [](const std::string&, const std::string&) { return std::make_unique<NoOpClient>(); });
  manager.Init();
  eventbus::BusEventRecord record = testsupport::make_bus_record("VGRD-FLT-42", "t", "Keyword Protection", 4);
  for (auto _ : state) manager.PostEvent(&record);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PostEvent)->Arg(1)->Arg(16)->Arg(256);

void BM_FrameDecode(benchmark::State& state) {
  eventbus::BusEventRecord record = testsupport::make_bus_record("VGRD-FLT-42", "t", "Keyword Protection", 4);
  unsigned char frame[eventbus::FrameReader::FRAME_SIZE];
  eventbus::FrameHeader header{};
  std::memcpy(header.magic, eventbus::FRAME_MAGIC, 4);
  header.version = eventbus::FRAME_VERSION;
  header.length = eventbus::BUS_RECORD_SIZE;
  std::memcpy(frame, &header, sizeof header);
  std::memcpy(frame + sizeof header, &record, sizeof record);
  eventbus::FrameReader reader;
  for (auto _ : state) {
    // A whole frame goes in at once, so reassembly from partial reads is not part of the cost.
    reader.Feed(frame, sizeof frame);
    benchmark::DoNotOptimize(reader.Record().name[0]);
    reader.Next();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sizeof frame));
}
BENCHMARK(BM_FrameDecode);

}  // namespace
