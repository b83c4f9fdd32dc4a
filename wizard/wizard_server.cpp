// vg-wizard's run: the start-up steps, then the window on loopback behind the run's token.
#include "wizard/wizard_server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/console/page_text.h"
#include "platform/console/script.h"
#include "platform/console/step_body.h"
#include "platform/console/web_presenter.h"
#include "platform/console/web_server.h"
#include "platform/profile.h"
#include "wizard/wizard_window.h"

namespace wizard {

namespace {

// Runs one wizard from start to exit: it parses the command line, loads the settings, writes
// Display back as 0 and, if the wizard is to be shown, serves a WizardWindow over HTTP. Request
// handlers change the window and publish its new state, while the calling thread waits for the
// window to end. Once requests can arrive, both sides touch the window only with the mutex held. A
// signal or a closed tab is noticed by the waiting loop, which then cancels the window itself. The
// signal flag is global because a signal handler cannot capture local state.
std::atomic<bool> g_signalled{false};

// The extension is lowered first, so STEP01.BMP and step01.bmp get the same type.
std::string content_type(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".html" || ext == ".htm") return "text/html";
  if (ext == ".bmp") return "image/bmp";
  if (ext == ".css") return "text/css";
  if (ext == ".gif") return "image/gif";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

}  // namespace

int run_wizard(const RunOptions& options, std::ostream& out, std::ostream& err) {
  auto line = parse_command_line(options.command_line);
  if (!line) {
    err << kNoCommandLine << "\n";
    return 1;
  }
  if (!line->note.empty()) err << "vg-wizard: " << line->note << "\n";
  // Joined as text because the path operator / would drop the program folder if the folder word
  // began with a slash: /srv and /pages give "/srv//pages/" here.
  const std::filesystem::path base = options.program_folder.string() + "/" + line->folder + "/";
  Settings settings;
  switch (load_settings(base, settings)) {
    case SettingsError::Missing:
      err << kNoSettings << "\n";
      return 1;
    case SettingsError::BadPageCount:
      err << kBadPageCount << "\n";
      return 1;
    case SettingsError::None:
      break;
  }
  if (!settings.note.empty()) err << "vg-wizard: " << settings.note << "\n";
  // Every start switches the wizard off for the next one.
  if (!platform::profile_write(base / kSettingsFileName, "Main", "Display", "0"))
    err << "vg-wizard: cannot write " << (base / kSettingsFileName).string() << "\n";
  // This tests the Display value loaded before the write above, so the 0 just written counts only
  // from the next start.
  if (!settings.display && !line->show) {
    // Ending without a word would look like a failure to start.
    err << "vg-wizard: not shown: Display is off in " << (base / kSettingsFileName).string()
        << " (every start turns it off) and no show flag 1 follows the folder word " << line->folder << "\n";
    return 0;
  }

  std::mutex lock;
  std::condition_variable ended;
  WizardWindow window(base, settings);
  console::Snapshot snapshot;
  size_t notes_told = 0;
  // notes_told remembers how many notes were printed, so each reaches err once however often the
  // state is published.
  auto publish = [&] {  // under `lock`
    for (; notes_told < window.notes().size(); ++notes_told)
      err << "vg-wizard: " << window.notes()[notes_told] << "\n";
    snapshot.publish(console::page_json(window.state()));
    if (window.ended()) ended.notify_all();
  };
  {
    // Publishing before the port is bound means that the first request for the state already finds
    // one.
    std::lock_guard g(lock);
    publish();
  }

  const std::string host = "127.0.0.1";
  int port = options.port;
  // Closing the tab is Cancel; a reload keeps the wizard where it was.
  console::PagePresence presence;
  httplib::Server server;
  const std::string token = console::random_token();
  console::guard_requests(server, host, port, token);
  console::limit_request_bodies(server);
  console::serve_page(server, &presence);
  console::serve_state(server, snapshot, &presence);
  console::serve_leave(server, presence);
  // A page is asked for under the token's path segment, so that its own relative links carry
  // the token too; a picture with the token as a parameter.
  server.Get("(?:/" + token + ")?/page/(.+)", [&](const httplib::Request& req, httplib::Response& res) {
    // An empty path from file_inside and a file that cannot be opened both give the same 404.
    auto file = file_inside(base, req.matches[1].str());
    std::ifstream in(file, std::ios::binary);
    if (file.empty() || !in) {
      res.status = 404;
      res.set_content("not found\n", "text/plain");
      return;
    }
    std::ostringstream body;
    body << in.rdbuf();
    // A bare sandbox policy blocks the page's scripts and forms and gives it an origin of its own,
    // so it cannot act as part of the wizard's page.
    res.set_header("Content-Security-Policy", "sandbox");
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.str(), content_type(file));
  });
  server.Post("/step", [&](const httplib::Request& req, httplib::Response& res) {
    console::ScriptStep step;
    std::string error;
    bool ok = false;
    int status = console::read_step_body(req.body, step, error);
    res.status = status;
    // A body that could not be read keeps the status from read_step_body. Otherwise "answer click
    // cmdNext" arrives as the verb answer with two arguments, click and cmdNext.
    if (status != 200) {
    } else if (step.verb == "answer" && step.arg(0) == "click" && step.args.size() == 2) {
      std::lock_guard g(lock);
      ok = window.click(step.arg(1), error);
      // A click the window refuses, such as one after the end, is a conflict with its state and
      // not a malformed request, hence 409 and not 400.
      res.status = ok ? 200 : 409;
      publish();
    } else if (step.verb == "answer" && step.arg(0) == "cancel" && step.args.size() == 1) {
      std::lock_guard g(lock);
      window.cancel();
      ok = true;
      res.status = 200;
      publish();
    } else {
      res.status = 400;
      error = "the wizard takes \"answer click <control>\" and \"answer cancel\"";
    }
    console::answer_step(res, res.status, ok, error);
  });
  // The Close button: Cancel.
  server.Post("/quit", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard g(lock);
    window.cancel();
    publish();
    res.set_content("{\"ok\":true}", "application/json");
  });

  if (port == 0)
    port = server.bind_to_any_port(host);
  else if (!server.bind_to_port(host, port))
    port = -1;
  // Both ways of binding report failure as a port of -1 here. The bind has to come before the URL
  // is built, since with port 0 the real number is known only now.
  if (port <= 0) {
    err << "vg-wizard: cannot listen on " << host << (options.port == 0 ? "" : ":" + std::to_string(options.port))
        << "\n";
    return 1;
  }
  console::ServingLoop serving(server, snapshot);
  const std::string url = "http://" + host + ":" + std::to_string(port) + "/?token=" + token;
  // endl flushes, so a program reading this through a pipe gets the address while the run goes on.
  out << url << std::endl;
  if (options.open) {
    // The quotes keep the shell from reading the ? as a pattern, and the & lets system return
    // without waiting for the browser.
    const std::string command = "xdg-open '" + url + "' >/dev/null 2>&1 &";
    if (std::system(command.c_str()) != 0) err << "vg-wizard: xdg-open failed; open " << url << "\n";
  }

  // The handler only sets a flag, because locking a mutex is not allowed inside a signal handler;
  // the loop below does the cancelling.
  std::signal(SIGINT, [](int) { g_signalled = true; });
  std::signal(SIGTERM, [](int) { g_signalled = true; });
  {
    std::unique_lock g(lock);
    while (!window.ended()) {
      // Neither a signal nor a vanished tab notifies the condition, so the wait times out every
      // 200 ms to look at both. It releases the lock meanwhile, which lets the handlers work.
      ended.wait_for(g, std::chrono::milliseconds(200));
      if (g_signalled || presence.gone()) window.cancel();
    }
  }
  nlohmann::json last;
  {
    std::lock_guard g(lock);
    // The state is read again because a cancel from the loop above was not published; this one has
    // ended set.
    last = window.state();
  }
  serving.end(std::move(last));
  return 0;
}

}  // namespace wizard
