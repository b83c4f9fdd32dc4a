// Fuzzes the text conversions of Variant values (texts come from INI files
// and string tables): Val never fails, the others convert or give an error.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/dispatch/conversions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  std::string text(reinterpret_cast<const char*>(input), size);
  dispatch::Variant value(text);
  (void)dispatch::Val(text);
  int16_t small = 0;
  int32_t large = 0;
  double real = 0;
  bool flag = false;
  dispatch::DispatchError e16 = dispatch::to_int16(value, small);
  dispatch::DispatchError e32 = dispatch::to_int32(value, large);
  dispatch::to_double(value, real);
  dispatch::to_bool(value, flag);
  // A value that fits 16 bits fits 32 bits with the same result.
  if (!e16.failed() && (e32.failed() || large != small)) std::abort();
  return 0;
}
