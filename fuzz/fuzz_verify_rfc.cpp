// Fuzzes the head verifier on data of exactly the input's size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "filter/tests/request_test_support.h"
#include "filter/verify_rfc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  static testpolicy::FakeServer* server = [] {
    auto* fake = new testpolicy::FakeServer;
    static WebPolicy web{};  // RFCLog off: reports are stamped, not sent
    fake->record()->webPolicy = &web;
    fake->record()->url = const_cast<char*>("/FUZZ");
    fake->record()->headers = const_cast<char*>("USER-AGENT: FUZZ\r\n\n");
    return fake;
  }();
  auto data = std::make_unique<char[]>(size);
  if (size > 0) std::memcpy(data.get(), input, size);
  char* body = VerifyRFC(server->pfc(), data.get(), static_cast<uint32_t>(size));
  if (body != nullptr && (body < data.get() || body > data.get() + size)) std::abort();
  return 0;
}
