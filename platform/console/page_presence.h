// Whether a program whose window is its page (the wizard, the importer's dialogs) still has a
// page. Closing the tab is the window closing, but a reload must not be: both make the page
// go, and only what follows tells them apart. A going page says so with a beacon; the program
// ends once no page is left and none came back within a short grace. A reload fetches its new
// document before the old page goes, so a document served and not yet followed by its page's
// first state request holds the end off too, for as long as a page may take to load.
//
//   console::PagePresence presence;
//   console::serve_page(server, &presence);           // "/" counts as a page coming
//   console::serve_state(server, snapshot, &presence);  // "/state?page=ID" as that page here
//   console::serve_leave(server, presence);             // "/leave?page=ID": that page went
//   ... if (presence.gone()) end the program as its window closing would.
#pragma once

#include <httplib.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace console {

class PagePresence {
 public:
  using Clock = std::chrono::steady_clock;
  explicit PagePresence(Clock::duration grace = std::chrono::seconds(1),
                        Clock::duration loading = std::chrono::seconds(10))
      : grace_(grace), loading_(loading) {}

  // The page's document was served: a page is on its way.
  void document_served(Clock::time_point now = Clock::now());
  // Page `page` asked for state; a page that went already stays gone (its last request may
  // come in after its beacon).
  void asked(const std::string& page, Clock::time_point now = Clock::now());
  // Page `page` went (its tab closed, it was reloaded or navigated away).
  void left(const std::string& page, Clock::time_point now = Clock::now());
  // True once a page went, no page is here or on its way, and the grace since the last one
  // went has passed.
  bool gone(Clock::time_point now = Clock::now());

 private:
  const Clock::duration grace_;
  const Clock::duration loading_;
  std::mutex lock_;
  std::set<std::string> here_;
  std::set<std::string> went_;
  std::deque<Clock::time_point> coming_;  // documents served, oldest first
  std::optional<Clock::time_point> last_left_;
};

// "/leave": the going page's beacon, with its id as the `page` parameter.
void serve_leave(httplib::Server& server, PagePresence& presence);

}  // namespace console
