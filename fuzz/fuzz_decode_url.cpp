// Fuzzes the percent-decoder; the first byte switches the RFC rules. The
// copying decoder (in blocks where the processor has them) must give what
// decoding in place and upper-casing gives, and its portable steps and each
// block width the processor has the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "filter/decode_block.h"
#include "filter/request_record.h"
#include "filter/tests/request_test_support.h"
#include "filter/text_ops.h"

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
  // Exactly the input, no terminator: a read past it faults.
  auto source = std::make_unique<char[]>(length);
  if (length > 0) std::memcpy(source.get(), input + 1, length);
  auto copy = std::make_unique<char[]>(length + 1);
  int decoded = DecodeUrl(server->pfc(), text.get(), static_cast<uint32_t>(length));
  if (decoded > static_cast<int>(length) || decoded < -1) std::abort();
  if (decoded >= 0 && text[static_cast<size_t>(decoded)] != '\0') std::abort();
  const int copied =
      decode_upper_cased_copy(server->pfc(), source.get(), static_cast<uint32_t>(length), copy.get());
  if (copied != decoded) std::abort();
  if (length > 0 && std::memcmp(source.get(), input + 1, length) != 0) std::abort();
  if (decoded >= 0) {
    upper_case(text.get(), static_cast<size_t>(decoded));
    if (std::memcmp(copy.get(), text.get(), static_cast<size_t>(decoded) + 1) != 0) std::abort();
  }
  for (CopyDecoder way : {CopyDecoder::PORTABLE, CopyDecoder::AVX2, CopyDecoder::AVX512}) {
    if (way == chosen_copy_decoder() || !copy_decoder_supported(way)) continue;
    auto other = std::make_unique<char[]>(length + 1);
    const int stepped = decode_upper_cased_copy_with(way, server->pfc(), source.get(),
                                                     static_cast<uint32_t>(length), other.get());
    if (stepped != copied) std::abort();
    if (copied >= 0 && std::memcmp(other.get(), copy.get(), static_cast<size_t>(copied) + 1) != 0)
      std::abort();
  }
  return 0;
}
