// Arming and disarming the filter in the metabase through directory objects.
#include "common/filter_registration.h"

#include <strings.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/dispatch/client.h"
#include "platform/dispatch/conversions.h"
#include "platform/metabase/adsi/adsi.h"

namespace common {
namespace {

// Retries after the first try: up to six Create calls with five waits of 1000 ms between them.
constexpr int CREATE_RETRIES = 5;
constexpr uint32_t CREATE_RETRY_MS = 1000;

// The items are views into order, so its text must outlive them. Empty items are kept: "a,,b"
// gives three, and an empty text gives one empty item.
std::vector<std::string_view> split_items(std::string_view order) {
  std::vector<std::string_view> items;
  size_t start = 0;
  for (;;) {
    size_t comma = order.find(',', start);
    items.push_back(
        order.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return items;
    start = comma + 1;
  }
}

std::string_view trimmed(std::string_view item) {
  while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
  while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
  return item;
}

// Compares without regard to case. The sizes are checked first because views need not end in a
// NUL; strncasecmp then stays within both.
bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool is_filter_item(std::string_view item) { return same_text(trimmed(item), FILTER_NAME); }

}  // namespace

// Whole items are compared, so a longer name that merely contains the filter's does not count.
bool is_filter_listed(std::string_view order) {
  for (std::string_view item : split_items(order))
    if (is_filter_item(item)) return true;
  return false;
}

// Puts the filter's name right after the later of SSPIFILT and COMPRESSION, or in front when
// neither is listed. It does not look for a name already present; AddFilter checks that before
// calling. "SSPIFILT,COMPRESSION,other" gives positions 0 and 1, so insert is 2 and the name lands
// before "other".
std::string IIOrder(std::string_view order) {
  if (order.empty()) return FILTER_NAME;
  std::vector<std::string_view> items = split_items(order);
  int sspi = -1;
  int compression = -1;
  for (size_t i = 0; i < items.size(); ++i) {
    if (same_text(items[i], "SSPIFILT")) {
      sspi = static_cast<int>(i);
    } else if (same_text(items[i], "COMPRESSION")) {
      compression = static_cast<int>(i);
    }
  }
  size_t insert = static_cast<size_t>(std::max(sspi, compression) + 1);
  std::string rebuilt;
  // Runs one step past the last item so that an insert position equal to items.size() appends the
  // name at the end.
  for (size_t i = 0; i <= items.size(); ++i) {
    if (i == insert) rebuilt += std::string(FILTER_NAME) + ",";
    if (i < items.size()) rebuilt += std::string(items[i]) + ",";
  }
  // Every append ends in a comma and the name is inserted in each case, so there is a trailing
  // comma to remove.
  rebuilt.pop_back();
  return rebuilt;
}

// Takes out every occurrence of the filter's name along with blank items; the others keep their
// order and inner spacing. An order that held nothing else becomes "".
std::string RFO(std::string_view order) {
  std::string rebuilt;
  for (std::string_view item : split_items(order)) {
    if (is_filter_item(item) || trimmed(item).empty()) continue;
    if (!rebuilt.empty()) rebuilt += ",";
    rebuilt += item;
  }
  return rebuilt;
}

// bind and sleep get working defaults and are called without a check; log, report and pump may
// stay empty and are tested at each use.
FilterRegistration::FilterRegistration(FilterRegistrationContext context) : context_(std::move(context)) {
  if (!context_.bind) context_.bind = [](std::string_view path) { return adsi::get_object(path); };
  if (!context_.sleep)
    context_.sleep = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

void FilterRegistration::log(std::string_view text) const {
  if (context_.log) context_.log(text);
}

dispatch::ObjectRef FilterRegistration::bind(std::string_view path) const { return context_.bind(path); }

// Works in two stages: the name is written to FilterLoadOrder, then the filter object is created
// and filled under the same node. If either stage fails, restore_order undoes the listing made
// here, and false is returned.
bool FilterRegistration::AddFilter() {
  // Holds the number of the operation last begun. It lives outside the lambdas, so it survives an
  // error thrown in them and goes into the report.
  int step = 0;
  std::string original;
  std::string written;  // the order this call wrote, when it listed the filter
  dispatch::ObjectRef node;
  auto fail = [&](const dispatch::DispatchError& error) {
    if (context_.report)
      context_.report(
          error, "Adding Veyrguard Module:failed:" + std::to_string(step) + ":" + error.description + ":");
  };
  dispatch::DispatchError error = dispatch::attempt([&] {
    step = 0;
    log("AF:Getting Filters Path:" + node_path());
    step = 1;
    node = bind(node_path());
    log("AF:Getting Filters Path:ok" + node_path());
    step = 2;
    original = dispatch::CStr(dispatch::get(node, "FilterLoadOrder"));
    if (!is_filter_listed(original)) {
      std::string order = original.empty() ? std::string(FILTER_NAME) : IIOrder(original);
      step = 3;
      dispatch::put(node, "FilterLoadOrder", order);
      step = 4;
      dispatch::call(node, "SetInfo");
      // Set after SetInfo has succeeded. A failure in step 3 or 4, or a filter that was already
      // listed, leaves it empty, and restore_order then changes nothing.
      written = order;
      step = 5;
      log("AF:Filter Order is set -  " + order);
    }
  });
  if (error) {
    fail(error);
    restore_order(original, written);
    return false;
  }
  log(std::string("AF:Create Filter  -  ") + FILTER_NAME);
  for (int retries = 0;; ++retries) {
    error = dispatch::attempt([&] {
      step = 6;
      dispatch::ObjectRef filter =
          dispatch::object_of(dispatch::call(node, "Create", {"IIsFilter", FILTER_NAME}));
      log(std::string("AF:Filter ") + FILTER_NAME + " is created");
      step = 7;
      dispatch::put(filter, "FilterPath", context_.filterDllPath);
      step = 8;
      dispatch::put(filter, "FilterDescription", FILTER_DESCRIPTION);
      step = 9;
      dispatch::put(filter, "NotifyOrderHigh", true);
      step = 10;
      dispatch::call(filter, "SetInfo");
      step = 11;
      log("AF:" + context_.filterDllPath + " is set");
    });
    if (!error) return true;
    fail(error);
    // Repeats the attempt when step 6, the creation, failed. From step 7 on the object has been
    // created, so another Create is not tried. With retries counted from 0, the sixth failure ends
    // the loop.
    if (step != 6 || retries >= CREATE_RETRIES) break;
    context_.sleep(CREATE_RETRY_MS);
    if (context_.pump) context_.pump();
  }
  // The web server refuses to start with a listed filter that has no object.
  restore_order(original, written);
  return false;
}

// Binds and reads the order afresh, so entries added by others since the write are kept. If "A,F"
// was written for filter F and the order now reads "A,F,B", the result is "A,B". An error here is
// reported, not thrown.
void FilterRegistration::restore_order(const std::string& original, const std::string& written) {
  if (written.empty()) return;
  dispatch::DispatchError error = dispatch::attempt([&] {
    dispatch::ObjectRef node = bind(node_path());
    std::string now = dispatch::CStr(dispatch::get(node, "FilterLoadOrder"));
    // Unchanged since this call wrote it: put back the order as it was;
    // otherwise take out only the filter's name.
    dispatch::put(node, "FilterLoadOrder", now == written ? original : RFO(now));
    dispatch::call(node, "SetInfo");
    log("AF:Filter Order is restored -  " + (now == written ? original : RFO(now)));
  });
  if (error && context_.report)
    context_.report(error, "Adding Veyrguard Module:failed:restore:" + error.description + ":");
}

// Answers with bits: 0 for no object at the path, FILTER_REGISTERED for one that can be bound,
// with FILTER_LOADED added when its FilterState is 1.
uint16_t FilterRegistration::GetFStatus(const std::string& path) {
  log("GetFStatus:enter");
  uint16_t status = 0;
  dispatch::ObjectRef filter;
  dispatch::DispatchError error = dispatch::attempt([&] { filter = bind(path); });
  if (!error) {
    status = FILTER_REGISTERED;
    // Errors are ignored here: an object without FilterState is registered, not loaded.
    dispatch::attempt([&] {
      if (dispatch::CLng(dispatch::get(filter, "FilterState")) == 1) status |= FILTER_LOADED;
    });
  } else if (error.number != adsi::E_PATH_NOT_FOUND) {
    // A path that does not exist is an ordinary answer and keeps status 0. After other errors it
    // is unknown whether the object exists, and DetectFilter then alters nothing.
    status = FILTER_UNREADABLE;
    log("FilterExists:err:" + std::to_string(error.number));
  }
  log("GetFStatus:Stat:" + std::to_string(status));
  return status;
}

// Compares the two traces of a registration, the name in the load order and the filter object, and
// removes the one that stands alone: a name without an object is taken from the order, an object
// without a name is deleted.
uint16_t FilterRegistration::DetectFilter() {
  uint16_t result = FILTER_UNREADABLE;
  auto logged = [&](const dispatch::DispatchError& error) {
    if (error) log("DetectFilter:err" + error.description);
  };
  dispatch::ObjectRef node;
  std::string order;
  logged(dispatch::attempt([&] {
    log("DF:Getting Filter Paths:" + node_path());
    node = bind(node_path());
    log("DF:Getting Filter Paths:ok" + node_path());
  }));
  logged(dispatch::attempt([&] { order = dispatch::CStr(dispatch::get(node, "FilterLoadOrder")); }));
  bool listed = is_filter_listed(order);
  std::string objectPath = node_path() + "/" + FILTER_NAME;
  log("DF:Getting Filter Path:" + objectPath);
  uint16_t status = GetFStatus(objectPath);
  if (status & FILTER_UNREADABLE) {
    result = FILTER_UNREADABLE;
  } else if (!(status & FILTER_REGISTERED) && listed) {
    logged(dispatch::attempt([&] {
      dispatch::put(node, "FilterLoadOrder", RFO(order));
      dispatch::call(node, "SetInfo");
    }));
    // Without the registered bit status is 0 here, so the caller sees the filter as absent.
    result = status;
  } else if ((status & FILTER_REGISTERED) && !listed) {
    logged(dispatch::attempt([&] { dispatch::call(node, "Delete", {"IIsFilter", FILTER_NAME}); }));
    result = 0;
  } else {
    // Both traces are there or both are missing, so there is nothing to bring into line.
    result = status;
  }
  return result;
}

bool FilterRegistration::RemoveFilter() {
  dispatch::DispatchError error = dispatch::attempt([&] {
    log("RF:Getting Filter Paths:" + node_path());
    dispatch::ObjectRef node = bind(node_path());
    log("RF:Getting Filter Paths:ok" + node_path());
    std::string order = dispatch::CStr(dispatch::get(node, "FilterLoadOrder"));
    // The object goes before the name: an error from Delete leaves the lambda before the order is
    // written. An object that is not listed is not deleted here; DetectFilter handles that case.
    if (is_filter_listed(order)) dispatch::call(node, "Delete", {"IIsFilter", FILTER_NAME});
    dispatch::put(node, "FilterLoadOrder", RFO(order));
    dispatch::call(node, "SetInfo");
  });
  if (error) {
    log("RemoveFilter:err" + error.description);
    return false;
  }
  return true;
}

}  // namespace common
