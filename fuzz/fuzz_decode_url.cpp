// Fuzzes the percent-decoder; the first byte switches the RFC rules.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "filter/request_record.h"
#include "filter/tests/request_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  static WebPolicy web{};  // RFCLog off: reports are stamped, not sent
  static testpolicy::FakeServer* server = [] {
    auto* fake = new testpolicy::FakeServer;
    fake->record()->webPolicy = &web;
    fake->record()->url = const_cast<char*>("/FUZZ");
    return fake;
  }();
  if (size == 0) return 0;
  web.rfcCheck = input[0] & 1;
  size_t length = size - 1;
  auto text = std::make_unique<char[]>(length + 1);
  if (length > 0) std::memcpy(text.get(), input + 1, length);
  int decoded = DecodeUrl(server->pfc(), text.get(), static_cast<uint32_t>(length));
  if (decoded > static_cast<int>(length) || decoded < -1) std::abort();
  if (decoded >= 0 && text[static_cast<size_t>(decoded)] != '\0') std::abort();
  return 0;
}
