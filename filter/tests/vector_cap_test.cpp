// VEYRGUARD_VECTOR_CAP: the values it takes, a bad one reported and ignored,
// and the widest path each cap lets the scans take. CTest runs the filter's
// equivalence tests again under each cap this processor can narrow to.
#include "filter/vector_cap.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "filter/byte_masks.h"
#include "filter/decode_block.h"
#include "filter/keyword_matcher.h"

namespace {

TEST(VectorCap, ParsesTheThreeCapsAndNothingElse) {
  struct Case {
    const char* value;
    VectorCap cap;
    bool known;
  };
  const Case cases[] = {
      {nullptr, VectorCap::AVX512, true},   {"", VectorCap::AVX512, true},
      {"avx2", VectorCap::AVX2, true},      {"sse2", VectorCap::SSE2, true},
      {"scalar", VectorCap::SCALAR, true},  {"AVX2", VectorCap::AVX512, false},
      {"avx512", VectorCap::AVX512, false}, {"sse", VectorCap::AVX512, false},
      {"avx2 ", VectorCap::AVX512, false},  {"scalar\n", VectorCap::AVX512, false},
  };
  for (const Case& c : cases) {
    const ParsedVectorCap parsed = parse_vector_cap(c.value);
    const std::string shown = c.value != nullptr ? c.value : "(unset)";
    EXPECT_EQ(parsed.cap, c.cap) << shown;
    EXPECT_EQ(parsed.known, c.known) << shown;
  }
}

// The variable as the process was started, put back after a test changes it.
class VectorCapVariable {
 public:
  VectorCapVariable() {
    if (const char* value = std::getenv(NAME)) saved_ = value;
  }
  ~VectorCapVariable() {
    if (saved_) {
      setenv(NAME, saved_->c_str(), 1);
    } else {
      unsetenv(NAME);
    }
  }
  VectorCapVariable(const VectorCapVariable&) = delete;
  VectorCapVariable& operator=(const VectorCapVariable&) = delete;

  static constexpr const char* NAME = "VEYRGUARD_VECTOR_CAP";

 private:
  std::optional<std::string> saved_;
};

TEST(VectorCap, AnUnknownValueIsReportedAndCapsNothing) {
  VectorCapVariable restore;
  // Longer than the report shows: it is cut, not overrun.
  const std::string value = "avx-512-please-and-a-very-long-tail-" + std::string(200, 'x');
  setenv(VectorCapVariable::NAME, value.c_str(), 1);
  testing::internal::CaptureStderr();
  const VectorCap cap = read_vector_cap();
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(cap, VectorCap::AVX512);
  EXPECT_NE(report.find("VEYRGUARD_VECTOR_CAP=\"avx-512-please"), std::string::npos) << report;
  EXPECT_NE(report.find("is not avx2, sse2 or scalar"), std::string::npos) << report;
  EXPECT_EQ(report.find(std::string(41, 'x')), std::string::npos) << report;

  setenv(VectorCapVariable::NAME, "sse2", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_vector_cap(), VectorCap::SSE2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The cap this process runs under (read again here, as the filter read it
// at load), and at each dispatch point the widest path the processor and
// that cap both allow.
TEST(VectorCap, TheScansTakeTheWidestPathUnderTheCap) {
  const ParsedVectorCap started = parse_vector_cap(std::getenv(VectorCapVariable::NAME));
  EXPECT_EQ(vector_cap(), started.cap);
  MaskWidth expected = MaskWidth::SCALAR;
  for (MaskWidth width : {MaskWidth::AVX512, MaskWidth::AVX2, MaskWidth::SSE2}) {
    if (mask_width_supported(width) && cap_of(width) <= started.cap) {
      expected = width;
      break;
    }
  }
  EXPECT_EQ(best_mask_width(), expected);
  EXPECT_EQ(sse2_allowed(), started.cap >= VectorCap::SSE2);

  StartScan scan = StartScan::SCALAR;
  if (start_scan_supported(StartScan::FIRST_BYTE_SIEVE_VBMI) && started.cap >= VectorCap::AVX512) {
    scan = StartScan::FIRST_BYTE_SIEVE_VBMI;
  } else if (start_scan_supported(StartScan::SIEVE_AVX512) && started.cap >= VectorCap::AVX512) {
    scan = StartScan::SIEVE_AVX512;
  } else if (start_scan_supported(StartScan::SIEVE_AVX2) && started.cap >= VectorCap::AVX2) {
    scan = StartScan::SIEVE_AVX2;
  } else if (start_scan_supported(StartScan::SIEVE_SSSE3) && started.cap >= VectorCap::SSE2) {
    scan = StartScan::SIEVE_SSSE3;
  }
  EXPECT_EQ(chosen_start_scan(), scan);
  CopyDecoder decoder = CopyDecoder::PORTABLE;
  if (copy_decoder_supported(CopyDecoder::AVX512) && started.cap >= VectorCap::AVX512) {
    decoder = CopyDecoder::AVX512;
  } else if (copy_decoder_supported(CopyDecoder::AVX2) && started.cap >= VectorCap::AVX2) {
    decoder = CopyDecoder::AVX2;
  }
  EXPECT_EQ(chosen_copy_decoder(), decoder);
}

}  // namespace
