// libcurl and local-file fetches of central policies.
#include "eventbus/policy_fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace eventbus {
namespace {

struct Transfer {
  std::string* text;
  size_t maxBytes;
  const StopSignal* stop;
  bool tooLarge = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  if (transfer->text->size() + bytes > transfer->maxBytes) {
    transfer->tooLarge = true;
    return 0;  // ends the transfer with an error
  }
  transfer->text->append(data, bytes);
  return bytes;
}

// Called at least once a second during a transfer, even when nothing moves.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop->Raised() ? 1 : 0;
}

CURLcode global_init() {
  static CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

}  // namespace

bool is_file_uri(const std::string& uri) {
  return uri.size() >= 7 && strncasecmp(uri.c_str(), "FILE://", 7) == 0;
}

std::string source_for_reports(const std::string& uri) {
  if (is_file_uri(uri)) return uri;
  size_t scheme = uri.find("://");
  if (scheme == std::string::npos) return uri;
  size_t authority = scheme + 3;
  size_t end = uri.find_first_of("/?#", authority);
  size_t at = uri.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < authority) return uri;
  return uri.substr(0, authority) + uri.substr(at + 1);
}

bool read_policy_file(const std::string& uri, std::string& text, const FetchLimits& limits,
                      const StopSignal& stop) {
  text.clear();
  // Non-blocking: a FIFO without a writer must not hold the open itself.
  int fd = ::open(uri.c_str() + 7, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return false;
  }
  // A regular file answers at once; anything else answers when it will.
  const bool waits = !S_ISREG(info.st_mode);
  if (!waits) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const int stallMs = static_cast<int>(std::max<int64_t>(1, limits.stallTime.count()));
  const bool stopFd = stop.Fd() >= 0;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    if (stop.Raised()) {
      ok = false;
      break;
    }
    if (waits) {
      // Read only once poll says so: a FIFO that no writer has opened yet
      // reads as its end, while poll waits for one to come and go.
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop.Fd(), POLLIN, 0}};
      // Without the stop's descriptor the flag is looked at every 200 ms.
      int ready = ::poll(fds, stopFd ? 2 : 1, stopFd ? stallMs : 200);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (ready == 0 && stopFd)) {
        ok = false;  // nothing moved for the stall time, or poll failed
        break;
      }
      if (fds[0].revents == 0) continue;
    }
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || (errno == EAGAIN && waits))) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    if (text.size() + static_cast<size_t>(got) > limits.maxBytes) {
      ok = false;
      break;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  if (!ok) text.clear();
  return ok;
}

PolicySession::PolicySession() {
  CURLcode code = global_init();
  if (code != CURLE_OK) {
    state_ = State::GlobalFailed;
    error_ = static_cast<int>(code);
    return;
  }
  curl_ = curl_easy_init();
  state_ = curl_ ? State::Ready : State::NoSession;
}

PolicySession::~PolicySession() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

bool PolicySession::Fetch(const std::string& uri, std::string& text, const FetchLimits& limits,
                          const StopSignal& stop) {
  text.clear();
  if (is_file_uri(uri)) return read_policy_file(uri, text, limits, stop);
  if (curl_ == nullptr) return false;
  CURL* curl = static_cast<CURL*>(curl_);
  curl_easy_reset(curl);
  Transfer transfer{&text, limits.maxBytes, &stop};
  curl_easy_setopt(curl, CURLOPT_URL, uri.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "My Session");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A file: URL is read only through the prefix above, never by the library.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(std::max<int64_t>(1, limits.stallTime.count() / 1000)));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);  // bytes kept exactly
  CURLcode code = curl_easy_perform(curl);
  bool ok = code == CURLE_OK;
  char* scheme = nullptr;
  curl_easy_getinfo(curl, CURLINFO_SCHEME, &scheme);
  // For ftp the transfer's own result decides.
  if (ok && scheme != nullptr && strncasecmp(scheme, "http", 4) == 0) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    ok = status >= 200 && status < 300;
  }
  if (!ok) text.clear();
  return ok;
}

}  // namespace eventbus
