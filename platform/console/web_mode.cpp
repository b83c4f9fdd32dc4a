// The web front-end: one page on loopback that renders the state and posts the person's
// actions back as script steps. Every request needs the run's token in its URL and a Host
// header naming this server; anything else is refused with 403.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>

#include "platform/console/modes.h"
#include "platform/console/page_text.h"
#include "platform/console/session.h"
#include "platform/console/step_body.h"
#include "platform/console/step_runner.h"
#include "platform/console/web_presenter.h"
#include "platform/console/web_server.h"
#include "platform/ui/chart.h"
#include "platform/ui/timer.h"

namespace console {

namespace {

std::atomic<bool> g_stop{false};

// "127.0.0.1:PORT": loopback only; PORT 0 picks a free port.
bool parse_address(const std::string& address, std::string& host, int& port) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  host = address.substr(0, colon);
  std::string p = address.substr(colon + 1);
  if (host != "127.0.0.1" || p.empty() || p.size() > 5 ||
      p.find_first_not_of("0123456789") != std::string::npos)
    return false;
  port = std::stoi(p);
  return port <= 65535;
}

// The height (twips) of the widget that holds `chart`, read by member name; 0 when it stands
// in none or its holder has no height.
int holder_height(const std::vector<std::shared_ptr<ui::Widget>>& widgets, const ui::Widget* chart) {
  for (const auto& w : widgets)
    for (const auto& child : w->controls)
      if (child.get() == chart && w->has_member("Height")) {
        dispatch::Args none;
        dispatch::Variant height;
        if (!w->Invoke("Height", dispatch::CallKind::Get, none, height) &&
            height.kind() == dispatch::Variant::Kind::Integer)
          return static_cast<int>(height.integer());
      }
  return 0;
}

// The state as the page needs it: the dump plus each chart's SVG. A chart in a frame is
// drawn as far as the frame shows it, so its axis labels stay inside.
nlohmann::json page_state(ConsoleSession& session) {
  nlohmann::json j = session.state();
  int n = 0;
  const auto widgets = session.widgets();
  for (const auto& w : widgets)
    if (auto c = std::dynamic_pointer_cast<ui::Chart>(w)) {
      int height = c->Height;
      if (int holder = holder_height(widgets, c.get()); holder > 0)
        height = std::min(height, holder - c->Top);
      for (auto& item : j["widgets"])
        if (item["type"] == "chart" && item["index"] == n && c->Visible)
          item["svg"] = c->svg(std::max(c->Width / Console::kTwipsPerPixel, 1),
                               std::max(height / Console::kTwipsPerPixel, 1));
      ++n;
    }
  return j;
}

}  // namespace

int run_web_mode(const std::string& prog_id, const HostConfig& settings, const std::string& address,
                 std::ostream& out, std::ostream& err) {
  std::string host;
  int port = 0;
  if (!parse_address(address, host, port)) {
    err << "vg-console: --web takes 127.0.0.1:PORT (loopback only)\n";
    return 2;
  }
  StepQueue steps;
  Snapshot snapshot;
  ConsoleSession* live = nullptr;
  // The host's pictures as SVG, for the tool bar (renewed when a control adds some), and the
  // detail pane's file by its stored name (the state shows that name as page text).
  std::mutex served_lock;
  std::vector<std::string> pictures;
  std::string detail_file;
  auto publish = [&] {
    if (!live) return;
    snapshot.publish(page_json(page_state(*live)));
    const auto& images = live->host().image_list()->images();
    std::lock_guard g(served_lock);
    detail_file = live->host().detail_file();
    if (pictures.size() != images.size()) {
      pictures.clear();
      for (const auto& image : images) pictures.push_back(image.picture.svg());
    }
  };
  WebPresenter presenter(steps, publish);
  ConsoleSession session(settings, prog_id, presenter);
  std::string error;
  if (!session.create(error)) {
    err << "vg-console: " << error << "\n";
    return 1;
  }

  const std::string token = random_token();
  httplib::Server server;
  guard_requests(server, host, port, token);
  limit_request_bodies(server);
  serve_page(server);
  serve_state(server, snapshot);
  server.Get("/image", [&](const httplib::Request& req, httplib::Response& res) {
    std::string n = req.get_param_value("n");
    size_t index = n.empty() || n.size() > 5 || n.find_first_not_of("0123456789") != std::string::npos
                       ? 0
                       : std::stoul(n);
    std::lock_guard g(served_lock);
    if (index < 1 || index > pictures.size()) {
      res.status = 404;
      return;
    }
    res.set_content(pictures[index - 1], "image/svg+xml");
  });
  server.Get("/detail", [&](const httplib::Request&, httplib::Response& res) {
    std::string file;
    {
      std::lock_guard g(served_lock);
      file = detail_file;
    }
    std::ifstream in(file, std::ios::binary);
    if (file.empty() || !in) {
      res.set_content("<p>(no page)</p>", "text/html; charset=utf-8");
      return;
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    res.set_header("Content-Security-Policy", "sandbox");
    res.set_content(buf.str(), "text/html");
  });
  server.Post("/step", [&](const httplib::Request& req, httplib::Response& res) {
    ScriptStep step;
    std::string body_error;
    StepOutcome outcome;
    int status = read_step_body(req.body, step, body_error);
    if (status != 200)
      outcome = {false, status, body_error};
    else if (step.verb.empty())
      outcome = {false, 400, "empty step"};
    else
      outcome = steps.post(step, 30000);
    answer_step(res, outcome.status, outcome.ok, outcome.error);
  });
  server.Post("/quit", [&](const httplib::Request&, httplib::Response& res) {
    g_stop = true;
    res.set_content("{\"ok\":true}", "application/json");
  });

  if (port == 0) {
    port = server.bind_to_any_port(host);
  } else if (!server.bind_to_port(host, port)) {
    port = -1;
  }
  if (port <= 0) {
    err << "vg-console: cannot listen on " << address << "\n";
    return 1;
  }
  // The page always waits for a newer state: the end answers that wait at once.
  ServingLoop serving(server, snapshot);

  std::signal(SIGINT, [](int) { g_stop = true; });
  std::signal(SIGTERM, [](int) { g_stop = true; });
  live = &session;
  // The address goes out before the control loads, so a box its load raises can be
  // answered in the page.
  publish();
  out << "http://" << host << ":" << port << "/?token=" << token << std::endl;
  session.start();
  publish();

  // The UI loop: posted steps in order; timers on real time; the page redrawn when the
  // state changed (looked at after each step and once a second).
  auto last = std::chrono::steady_clock::now();
  auto last_look = last;
  unsigned last_revision = session.host().revision();
  while (!g_stop) {
    auto pending = steps.next(100);
    auto now = std::chrono::steady_clock::now();
    ui::ui_clock().advance(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
    last = now;
    if (pending) {
      StepOutcome outcome;
      if (pending->step.verb == "dump" || pending->step.verb == "chart") {
        outcome = {false, 400, "\"" + pending->step.verb + "\" is a script step"};
      } else {
        outcome.ok = run_step(session, presenter, pending->step, outcome.error);
        if (!outcome.ok) outcome.status = 409;
      }
      pending->done->set_value(outcome);
    }
    if (pending || session.host().revision() != last_revision || now - last_look > std::chrono::seconds(1)) {
      last_revision = session.host().revision();
      last_look = now;
      publish();
    }
  }
  steps.close();
  session.cleanup();
  int status = 0;
  for (const std::string& failure : session.unsaved_failures()) {
    err << "vg-console: not saved: " << failure << "\n";
    status = 1;
  }
  live = nullptr;
  serving.end(page_state(session));
  return status;
}

}  // namespace console
