// The importer's dialogs served on loopback through the shared page, for a
// person to answer in the browser. Serving starts with the first dialog: its
// URL goes to `out` (and to xdg-open when asked). Closing the tab, or a
// signal, answers every open dialog as Close; reloading the tab does not.
//
//   importer::DialogServer served(std::cout, std::cerr, getenv("DISPLAY") != nullptr);
//   ui::set_current_presenter(&served);
#pragma once
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <thread>

#include "platform/console/web_presenter.h"
#include "platform/console/web_server.h"

namespace importer {

class DialogServer : public ui::ModalPresenter {
 public:
  DialogServer(std::ostream& out, std::ostream& err, bool open);
  ~DialogServer() override;
  DialogServer(const DialogServer&) = delete;
  DialogServer& operator=(const DialogServer&) = delete;

  ui::Answer show(const ui::MessageBox& box) override;
  bool run_modal(ui::Modal& modal) override;

 private:
  // Starts serving once; false when it cannot listen (the dialog then closes).
  bool serving();
  nlohmann::json state() const;

  std::ostream& out_;
  std::ostream& err_;
  bool open_;
  console::StepQueue steps_;
  console::Snapshot snapshot_;
  console::PagePresence presence_;
  console::WebPresenter presenter_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  bool failed_ = false;
  int depth_ = 0;  // dialogs open, nested
  std::optional<console::ServingLoop> serving_;
  std::thread watcher_;
  std::atomic<bool> stopping_{false};
};

}  // namespace importer
