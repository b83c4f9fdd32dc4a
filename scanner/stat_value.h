// One value of a statistics file, "id:start:count": its point id and its count.
//
//   int64_t count = 0;
//   if (scanner::ParseStatCount("17:0930:5", count) == scanner::StatCount::Ok) ...  // 5
//   scanner::GetStatPointId("17:0930:5");                                           // "17"
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace scanner {

enum class StatCount {
  Ok,
  NoCount,   // fewer than three fields: the count is 0
  BadCount,  // the third field is no number, or does not fit 64 bits: the count is 0
};

// The count of a value, a decimal number rounded half to even to a 64-bit integer.
StatCount ParseStatCount(std::string_view value, int64_t& count);

// The point id: the first field, "0" when the value has fewer than two fields.
std::string GetStatPointId(std::string_view value);

}  // namespace scanner
