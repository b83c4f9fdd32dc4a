// Pieces of the loopback web front-end that every program serving the shared page uses: the
// run's token, the guard that refuses foreign requests, and the page's own files.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/console/page_presence.h"
#include "platform/console/web_presenter.h"

namespace console {

// 32 hex digits from the system's random source: the token a page must carry in its URLs.
std::string random_token();

// Refuses with 403 every request whose Host header does not name this server (`host`:`port`
// or localhost:`port`) or whose URL carries `token` neither as its `token` parameter nor as the
// first segment of its path ("/<token>/..."), the latter with a short page that says the address
// needs its token and where `make run` keeps the pages' addresses. The path form is for served
// documents: their relative links (pictures, style sheets) inherit it. `port` is read at each
// request, so it may be set after binding. A request whose headers mark no body's end has no body
// (answered at once); one whose marks contradict each other is refused as body_framing() says.
void guard_requests(httplib::Server& server, std::string host, const int& port, std::string token);

// "/", "/app.js" and "/app.css": the shared page. Each "/" served is a page on its way to
// `presence`, when given.
void serve_page(httplib::Server& server, PagePresence* presence = nullptr);

// "/state": the published state; with `since` it waits (10 s at most) for a newer one. The
// page that asks names itself by its `page` parameter to `presence`, when given.
void serve_state(httplib::Server& server, Snapshot& snapshot, PagePresence* presence = nullptr);

// Runs the server's accept loop on a thread of its own and returns once the loop runs: a
// stop() that comes earlier does nothing, and the join after it would wait for ever.
std::thread listen_in_background(httplib::Server& server);

// The accept loop of a server whose program ends with its window (the console host, the
// wizard, the importer's dialogs), and the prompt end of it: neither the page's wait for a newer
// state nor a connection it left open may hold the program back once the window is done.
class ServingLoop {
 public:
  // Runs as listen_in_background does, one request per connection: a connection the page left
  // open would hold the end back until its keep-alive ran out.
  ServingLoop(httplib::Server& server, Snapshot& snapshot);
  // Stops serving; requests in progress (the answer to the last click) are still answered. The
  // page's wait for a newer state is ended by `last`, marked "ended" (the page then says the
  // program has ended) and "served": false, which keeps it newer than a state that said "ended"
  // already. Returns once the loop has ended; later calls do nothing.
  void end(nlohmann::json last);
  // Ends without a last state when end() was not called.
  ~ServingLoop();
  ServingLoop(const ServingLoop&) = delete;
  ServingLoop& operator=(const ServingLoop&) = delete;

 private:
  httplib::Server& server_;
  Snapshot& snapshot_;
  std::thread loop_;
};

}  // namespace console
