// The mask widths this processor (under the vector cap) can run, narrowest
// first: the tests hold each against a plain walk.
#pragma once
#include <vector>

#include "filter/byte_masks.h"

namespace testpolicy {

inline std::vector<MaskWidth> supported_mask_widths() {
  std::vector<MaskWidth> supported;
  for (MaskWidth width : {MaskWidth::SCALAR, MaskWidth::SSE2, MaskWidth::AVX2, MaskWidth::AVX512})
    if (mask_width_supported(width)) supported.push_back(width);
  return supported;
}

}  // namespace testpolicy
