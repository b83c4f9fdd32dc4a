// When a window served as a page is gone: the page's comings and goings on a clock of the
// test's own, so that no case waits for time to pass.
#include "platform/console/page_presence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using console::PagePresence;
using namespace std::chrono_literals;

// One event at a time after the start: "doc" a document served, "ask X" page X asks for
// state, "leave X" page X went, "gone"/"here" the verdict at that time.
struct Event {
  std::chrono::milliseconds at;
  std::string what;
};

TEST(PagePresence, ClosesReloadsAndLatecomers) {
  struct Case {
    const char* name;
    std::vector<Event> events;
  } cases[] = {
      {"never opened: not gone", {{0ms, "here"}, {60s, "here"}}},
      {"closed: gone after the grace",
       {{0ms, "doc"}, {10ms, "ask A"}, {5s, "leave A"}, {5s + 999ms, "here"}, {6s, "gone"}}},
      // A reload asks for its document before the old page goes: gone never, however slowly
      // the new page loads (up to the loading bound).
      {"reloaded, document first",
       {{0ms, "doc"},
        {10ms, "ask A"},
        {5s, "doc"},
        {5s + 1ms, "leave A"},
        {9s, "here"},
        {9s, "ask B"},
        {20s, "here"},
        {30s, "leave B"},
        {31s, "gone"}}},
      {"reloaded, beacon first",
       {{0ms, "doc"},
        {10ms, "ask A"},
        {5s, "leave A"},
        {5s + 50ms, "here"},
        {5s + 100ms, "doc"},
        {5s + 900ms, "ask B"},
        {60s, "here"}}},
      {"reloaded, new page asked before the old one's beacon",
       {{0ms, "doc"},
        {10ms, "ask A"},
        {5s, "doc"},
        {5s + 10ms, "ask B"},
        {5s + 20ms, "leave A"},
        {60s, "here"}}},
      // The going page's last request for state may come in after its beacon.
      {"late request of a page that went",
       {{0ms, "doc"}, {10ms, "ask A"}, {5s, "leave A"}, {5s + 10ms, "ask A"}, {6s + 10ms, "gone"}}},
      {"a document nobody loads holds the end off only while a page could load",
       {{0ms, "doc"}, {10ms, "ask A"}, {5s, "doc"}, {6s, "leave A"}, {14s, "here"}, {15s + 1ms, "gone"}}},
      {"two tabs: gone when the last one goes",
       {{0ms, "doc"},
        {10ms, "ask A"},
        {1s, "doc"},
        {1s + 10ms, "ask B"},
        {5s, "leave A"},
        {30s, "here"},
        {31s, "leave B"},
        {32s, "gone"}}},
      {"an unnamed request for state counts for no page",
       {{0ms, "doc"}, {10ms, "ask A"}, {5s, "leave A"}, {5s + 10ms, "ask "}, {6s, "gone"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PagePresence presence;  // grace 1 s, loading 10 s
    const auto start = PagePresence::Clock::time_point{} + 1h;
    for (const auto& e : c.events) {
      const auto now = start + e.at;
      SCOPED_TRACE(e.what + " at " + std::to_string(e.at.count()) + " ms");
      if (e.what == "doc")
        presence.document_served(now);
      else if (e.what.rfind("ask ", 0) == 0)
        presence.asked(e.what.substr(4), now);
      else if (e.what.rfind("leave ", 0) == 0)
        presence.left(e.what.substr(6), now);
      else
        EXPECT_EQ(presence.gone(now), e.what == "gone");
    }
  }
}

}  // namespace
