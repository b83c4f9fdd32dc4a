// The filter's registration in the metabase: the name "Veyrguard2" in the
// Filters node's FilterLoadOrder and its IIsFilter object. Arm (AddFilter),
// disarm (RemoveFilter), read the state (DetectFilter: bit 1 unreadable, 2
// registered, 4 loaded) and repair a half-present registration.
//
//   common::FilterRegistration reg(context);   // gMetabasePath, gFilterDllPath, log, report
//   if (reg.DetectFilter() == 0) reg.AddFilter();
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/dispatch/object.h"

namespace common {

constexpr const char* FILTER_NAME = "Veyrguard2";
constexpr const char* FILTER_DESCRIPTION = "Veyrguard Module";

constexpr uint16_t FILTER_UNREADABLE = 1;
constexpr uint16_t FILTER_REGISTERED = 2;
constexpr uint16_t FILTER_LOADED = 4;

struct FilterRegistrationContext {
  std::string metabasePath;   // "IIS://<computer>/W3Svc"
  std::string filterDllPath;  // the install root's libVeyrguard.so
  std::function<void(std::string_view)> log;
  std::function<void(const dispatch::DispatchError& error, std::string_view context)> report;
  std::function<void()> pump;              // lets the user interface run once
  std::function<void(uint32_t ms)> sleep;  // the pause between creation attempts
  // Binds to a directory path (raising its error); the directory layer by default.
  std::function<dispatch::ObjectRef(std::string_view path)> bind;
};

// True when one comma item, trimmed, is the filter's name (letter case aside).
bool is_filter_listed(std::string_view order);
// The order with the filter's name inserted after the later of SSPIFILT and
// COMPRESSION (first when neither is there); every item kept exactly.
std::string IIOrder(std::string_view order);
// The order without the filter's items and without empty items; the other
// items kept exactly.
std::string RFO(std::string_view order);

class FilterRegistration {
 public:
  explicit FilterRegistration(FilterRegistrationContext context);

  // Lists the filter (when it is not) and creates its object; the creation
  // is tried six times, a second apart. On final failure the name this call
  // listed is taken out again.
  bool AddFilter();
  uint16_t GetFStatus(const std::string& path);
  uint16_t DetectFilter();
  bool RemoveFilter();

 private:
  std::string node_path() const { return context_.metabasePath + "/Filters"; }
  void log(std::string_view text) const;
  dispatch::ObjectRef bind(std::string_view path) const;
  void restore_order(const std::string& original, const std::string& written);

  FilterRegistrationContext context_;
};

}  // namespace common
