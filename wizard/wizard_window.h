// The wizard's window frmMain: its buttons, its page controls and what a click does.
#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/ui/form.h"
#include "platform/ui/web_browser.h"
#include "wizard/wizard_settings.h"

namespace wizard {

class WizardWindow {
 public:
  // Lays the window out for the settings' page kind and shows page 1.
  WizardWindow(std::filesystem::path base, const Settings& settings);

  // The person's click on a control ("cmdNext", ...); false with a reason when not possible.
  bool click(const std::string& control, std::string& error);
  // The window closed as Cancel would close it.
  void cancel();

  bool ended() const { return ended_; }
  int page() const { return page_; }
  const std::filesystem::path& base() const { return base_; }
  // The file the shown page comes from, in the base folder ("" when none may be served).
  std::string shown_file() const;
  // What went wrong while showing pages, one line each (the wizard goes on).
  const std::vector<std::string>& notes() const { return notes_; }
  // The window in the shape the shared page draws: a form dialog that holds its pages.
  nlohmann::json state() const;
  ui::Form& form() { return *form_; }

 private:
  void show_page(int page);
  void update_buttons(int page);

  std::filesystem::path base_;
  Settings settings_;
  int page_ = 1;
  bool ended_ = false;
  std::shared_ptr<ui::Form> form_;
  std::shared_ptr<ui::WebBrowser> browser_;
  std::shared_ptr<ui::PictureBox> picture_;
  std::shared_ptr<ui::PictureBox> image1_, image2_;
  std::vector<std::string> notes_;
};

// True when the file reads as a Windows bitmap (signature, header and a picture size).
bool bitmap_loads(const std::filesystem::path& file);

}  // namespace wizard
