// Fetching a central policy: a local file through the "FILE://" prefix, or a
// URL through one libcurl session per monitor thread, with bounds on size
// and time and a stop that interrupts a read or a transfer.
#pragma once
#include <chrono>
#include <string>

#include "eventbus/stop_signal.h"

namespace eventbus {

struct FetchLimits {
  size_t maxBytes = 16u << 20;
  std::chrono::milliseconds connectTimeout{10000};
  // A transfer, or a read of a FIFO or device, that moves no byte for this long fails.
  std::chrono::milliseconds stallTime{30000};
};

// True for a text that starts with "FILE://" in any case.
bool is_file_uri(const std::string& uri);
// The file named by the URI less its first 7 characters, read as bytes; false
// when it cannot be read, is a folder or is larger than the limit. A FIFO or
// a device is read as it answers: opening it never waits for a writer, and
// the stop ends a read that waits for data.
bool read_policy_file(const std::string& uri, std::string& text, const FetchLimits& limits,
                      const StopSignal& stop);

// The URI as reports may show it: without a user name or password.
std::string source_for_reports(const std::string& uri);

class PolicySession {
 public:
  enum class State { Ready, GlobalFailed, NoSession };
  PolicySession();
  ~PolicySession();
  PolicySession(const PolicySession&) = delete;
  PolicySession& operator=(const PolicySession&) = delete;

  State GetState() const { return state_; }
  // The library's code when the state is GlobalFailed.
  int GetError() const { return error_; }
  // A file URI is read locally; any other needs the session. Only http,
  // https and ftp are fetched; redirects only to http and https; an HTTP
  // status other than 2xx fails. `stop` ends a read or transfer in progress.
  bool Fetch(const std::string& uri, std::string& text, const FetchLimits& limits, const StopSignal& stop);

 private:
  State state_ = State::NoSession;
  int error_ = 0;
  void* curl_ = nullptr;
};

}  // namespace eventbus
