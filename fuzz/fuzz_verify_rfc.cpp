// Fuzzes the head verifier on data of exactly the input's size, and checks
// that every width of its mark search finds what the plain one finds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "filter/head_marks.h"
#include "filter/tests/request_test_support.h"
#include "filter/verify_rfc.h"

namespace {

void compare_mark_widths(const char* data, uint32_t size) {
  static const NextHeadMark plain = next_head_mark_of(MaskWidth::SCALAR);
  for (MaskWidth width : {MaskWidth::SSE2, MaskWidth::AVX2, MaskWidth::AVX512}) {
    if (!mask_width_supported(width)) continue;
    const NextHeadMark wide = next_head_mark_of(width);
    // From every 7th byte and from the end.
    for (uint32_t from = 0;; from += 7) {
      if (from > size) from = size;
      for (bool nameMarks : {false, true}) {
        if (wide(data, from, size, nameMarks) != plain(data, from, size, nameMarks)) std::abort();
      }
      if (from == size) break;
    }
  }
}

}  // namespace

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
  compare_mark_widths(data.get(), static_cast<uint32_t>(size));
  return 0;
}
