// Serving the importer's dialogs: the shared page, its state and the
// person's answers, behind the run's token.
#include "importer/dialog_server.h"

#include <httplib.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/console/page_text.h"
#include "platform/console/script.h"
#include "platform/console/step_body.h"
#include "platform/console/web_server.h"

namespace importer {
namespace {

std::atomic<bool> g_signalled{false};

// While a dialog waits, a signal closes it as Close; outside dialogs the
// signals keep their default action, so the run can still be stopped.
class SignalsCloseDialogs {
 public:
  explicit SignalsCloseDialogs(int& depth) : depth_(depth) {
    if (depth_++ != 0) return;
    std::signal(SIGINT, [](int) { g_signalled = true; });
    std::signal(SIGTERM, [](int) { g_signalled = true; });
  }
  ~SignalsCloseDialogs() {
    if (--depth_ != 0) return;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
  }
  SignalsCloseDialogs(const SignalsCloseDialogs&) = delete;
  SignalsCloseDialogs& operator=(const SignalsCloseDialogs&) = delete;

 private:
  int& depth_;
};

}  // namespace

DialogServer::DialogServer(std::ostream& out, std::ostream& err, bool open)
    : out_(out),
      err_(err),
      open_(open),
      presenter_(steps_, [this] { snapshot_.publish(console::page_json(state())); }) {}

DialogServer::~DialogServer() {
  stopping_ = true;
  steps_.close();
  if (watcher_.joinable()) watcher_.join();
  // The run ends with its last dialog: the page says so at once.
  if (serving_) serving_->end(state());
}

nlohmann::json DialogServer::state() const {
  return nlohmann::json{{"control", "vg-import"},
                        {"title", "vg-import"},
                        {"cursor", "default"},
                        {"status", ""},
                        {"started", true},
                        {"quit_on_close", true},
                        {"outline", {{"shown", false}, {"selected", ""}, {"nodes", nlohmann::json::array()}}},
                        {"tools", nlohmann::json::array()},
                        {"detail", {{"file", ""}}},
                        {"widgets", nlohmann::json::array()},
                        {"dialogs", presenter_.dialogs_json()},
                        {"log", nlohmann::json::array()},
                        {"errors", nlohmann::json::array()},
                        {"notes", presenter_.notes()}};
}

bool DialogServer::serving() {
  if (server_ || failed_) return !failed_;
  const std::string host = "127.0.0.1";
  const std::string token = console::random_token();
  server_ = std::make_unique<httplib::Server>();
  console::guard_requests(*server_, host, port_, token);
  // Closing the tab is Close; a reload keeps the dialog where it was.
  console::serve_page(*server_, &presence_);
  console::serve_state(*server_, snapshot_, &presence_);
  console::serve_leave(*server_, presence_);
  console::limit_request_bodies(*server_);
  // A refused body never reaches the dialog, which stays open for a better answer.
  server_->Post("/step", [this](const httplib::Request& req, httplib::Response& res) {
    console::ScriptStep step;
    std::string error;
    console::StepOutcome outcome;
    if (int status = console::read_step_body(req.body, step, error); status != 200)
      outcome = {false, status, error};
    else if (step.verb.empty())
      outcome = {false, 400, "empty step"};
    else
      outcome = steps_.post(step, 30000);
    console::answer_step(res, outcome.status, outcome.ok, outcome.error);
  });
  // The page's Close button.
  server_->Post("/quit", [this](const httplib::Request&, httplib::Response& res) {
    steps_.close();
    res.set_content("{\"ok\":true}", "application/json");
  });
  port_ = server_->bind_to_any_port(host);
  if (port_ <= 0) {
    err_ << "vg-import: cannot listen on " << host << "\n";
    failed_ = true;
    return false;
  }
  serving_.emplace(*server_, snapshot_);
  watcher_ = std::thread([this] {
    while (!stopping_) {
      if (g_signalled || presence_.gone()) steps_.close();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const std::string url = "http://" + host + ":" + std::to_string(port_) + "/?token=" + token;
  out_ << url << std::endl;
  err_ << "vg-import: answer the dialog in a browser at " << url << "\n";
  if (open_) {
    const std::string command = "xdg-open '" + url + "' >/dev/null 2>&1 &";
    if (std::system(command.c_str()) != 0) err_ << "vg-import: xdg-open failed; open " << url << "\n";
  }
  return true;
}

ui::Answer DialogServer::show(const ui::MessageBox& box) {
  if (!serving()) return box.buttons == ui::Buttons::YesNo ? ui::Answer::No : ui::Answer::OK;
  SignalsCloseDialogs signals(depth_);
  return presenter_.show(box);
}

bool DialogServer::run_modal(ui::Modal& modal) {
  if (!serving()) {
    modal.dismiss();
    return false;
  }
  SignalsCloseDialogs signals(depth_);
  return presenter_.run_modal(modal);
}

}  // namespace importer
