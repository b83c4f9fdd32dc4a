// A window served as a page: which pages are here, which went, and when the window is gone.
#include "platform/console/page_presence.h"

namespace console {

void PagePresence::document_served(Clock::time_point now) {
  std::lock_guard g(lock_);
  coming_.push_back(now);
}

void PagePresence::asked(const std::string& page, Clock::time_point now) {
  std::lock_guard g(lock_);
  if (page.empty() || went_.count(page) != 0 || !here_.insert(page).second) return;
  // A new page: the document it came with is no longer on its way.
  while (!coming_.empty() && now - coming_.front() > loading_) coming_.pop_front();
  if (!coming_.empty()) coming_.pop_front();
}

void PagePresence::left(const std::string& page, Clock::time_point now) {
  std::lock_guard g(lock_);
  if (page.empty()) return;
  here_.erase(page);
  went_.insert(page);
  last_left_ = now;
}

bool PagePresence::gone(Clock::time_point now) {
  std::lock_guard g(lock_);
  while (!coming_.empty() && now - coming_.front() > loading_) coming_.pop_front();
  return last_left_ && here_.empty() && coming_.empty() && now - *last_left_ >= grace_;
}

void serve_leave(httplib::Server& server, PagePresence& presence) {
  server.Post("/leave", [&presence](const httplib::Request& req, httplib::Response& res) {
    presence.left(req.get_param_value("page"));
    res.set_content("{\"ok\":true}", "application/json");
  });
}

}  // namespace console
