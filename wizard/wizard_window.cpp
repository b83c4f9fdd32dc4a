// frmMain: the page wizard's window, its layout rules and its buttons.
#include "wizard/wizard_window.h"

#include <fstream>

#include "platform/console/console_presenter.h"
#include "platform/console/state_json.h"

namespace wizard {

namespace {

// Builds the wizard's form from controls at fixed positions and keeps the page number and the
// ended flag behind it. A button handler changes page_, then update_buttons adapts the buttons and
// show_page loads the page's file; state turns the result into JSON for the browser. Once ended_
// is set nothing clears it, and click refuses from then on. The class does no locking, so its
// callers must take turns. Positions are in twips, 15 to a pixel.
constexpr int kTwipsPerPixel = 15;

}  // namespace

bool bitmap_loads(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char h[26] = {};
  // These 26 bytes reach just past the width and height fields; a shorter file fails the read and
  // is no bitmap.
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return false;
  // The value is put together low byte first, whatever the host's byte order. The top byte is cast
  // because shifting it as an int could run into the sign bit.
  auto u32 = [&](int at) { return h[at] | h[at + 1] << 8 | h[at + 2] << 16 | uint32_t(h[at + 3]) << 24; };
  if (h[0] != 'B' || h[1] != 'M') return false;
  uint32_t header = u32(14);
  // A 12-byte header holds width and height as 16-bit values at 18 and 20, the later ones as
  // 32-bit values at 18 and 22. A negative height, which marks rows stored top down, is nonzero
  // and passes.
  if (header == 12) return (h[18] | h[19] << 8) != 0 && (h[20] | h[21] << 8) != 0;
  return header >= 40 && u32(18) != 0 && u32(22) != 0;
}

WizardWindow::WizardWindow(std::filesystem::path base, const Settings& settings)
    : base_(std::move(base)), settings_(settings), form_(std::make_shared<ui::Form>("frmMain")) {
  form_->Caption = settings_.title;
  browser_ = std::make_shared<ui::WebBrowser>();
  browser_->name = "WebBrowser1";
  browser_->Left = 2400;
  browser_->Top = 0;
  browser_->Width = 7200;
  browser_->Height = 4800;
  picture_ = std::make_shared<ui::PictureBox>();
  picture_->name = "Picture2";
  image1_ = std::make_shared<ui::PictureBox>();
  image1_->name = "Image1";
  image2_ = std::make_shared<ui::PictureBox>();
  image2_->name = "Image2";
  image2_->Top = 4860;
  image2_->Width = 9600;
  image2_->Height = 30;
  // The casts give the list a single element type, which the loop over a braced list needs.
  for (const auto& w :
       {std::static_pointer_cast<ui::Widget>(browser_), std::static_pointer_cast<ui::Widget>(picture_),
        std::static_pointer_cast<ui::Widget>(image1_), std::static_pointer_cast<ui::Widget>(image2_)})
    form_->add_control(w);

  auto& back = form_->add(ui::ControlKind::CommandButton, "cmdBack", "< &Back");
  back.Enabled = false;
  back.Left = 5160, back.Top = 5040, back.Width = 1335, back.Height = 375;
  // The handlers capture this, so the window must stay where it was built: in a copy they would
  // still act on the old object. This one has no check for page 1 and relies on update_buttons
  // disabling Back there.
  back.Click = [this] {
    page_ = page_ - 1;
    update_buttons(page_);
    show_page(page_);
  };
  auto& next = form_->add(ui::ControlKind::CommandButton, "cmdNext", "&Next >");
  next.Default = true;
  next.Left = 6540, next.Top = 5040, next.Width = 1335, next.Height = 375;
  next.Click = [this] {
    // The last page returns before page_ changes, which keeps it within page_count. With 3 pages,
    // two clicks lead to page 3 and the third ends the wizard.
    if (page_ == settings_.page_count) {
      ended_ = true;
      return;
    }
    page_ = page_ + 1;
    update_buttons(page_);
    show_page(page_);
  };
  auto& cancel = form_->add(ui::ControlKind::CommandButton, "cmdCancel", "Cancel");
  cancel.Cancel = true;
  cancel.Left = 8160, cancel.Top = 5040, cancel.Width = 1335, cancel.Height = 375;
  cancel.Click = [this] { ended_ = true; };
  auto& check =
      form_->add(ui::ControlKind::CheckBox, "chkNoConfirm", "&Do not display this wizard in the future.");
  check.Left = 120, check.Top = 5100, check.Width = 4800, check.Height = 255;

  // The window ends 10 pixels below and 7 right of Cancel, which is its last control.
  form_->Height = cancel.Top + cancel.Height + 10 * kTwipsPerPixel;
  // This gives 8160 + 1335 + 105 = 9600 twips, or 640 pixels; the height is 5040 + 375 + 150 =
  // 5565, or 371 pixels.
  form_->Width = cancel.Left + cancel.Width + 7 * kTwipsPerPixel;
  if (settings_.bitmaps) {
    browser_->Visible = false;
    image1_->Visible = false;
    picture_->Left = 0, picture_->Top = 0;
    picture_->Width = form_->Width - 7 * kTwipsPerPixel;
    picture_->Height = image2_->Top;
    image2_->Visible = false;
  } else {
    picture_->Visible = false;
    image1_->Height = image2_->Top;
    image1_->Width = browser_->Left;
  }
  // A single page is also the last: its Next reads Finish from the start.
  update_buttons(page_);
  show_page(page_);
}

void WizardWindow::update_buttons(int page) {
  form_->control("cmdBack")->Enabled = page != 1;
  // Only the caption changes; the control's name stays cmdNext, so a click on Finish is sent under
  // that name too.
  form_->control("cmdNext")->Caption = page == settings_.page_count ? "&Finish" : "&Next >";
}

void WizardWindow::show_page(int page) {
  const auto file = base_ / page_file(page, settings_.bitmaps);
  if (settings_.bitmaps) {
    if (bitmap_loads(file)) {
      picture_->picture = ui::Picture{};
      picture_->picture.source = file.string();
    } else {
      // An unreadable page leaves the picture empty; the buttons still walk on.
      picture_->picture = ui::Picture{};
      picture_->picture.source.clear();
      // The note is added on each visit, so returning to a broken page reports it again. It
      // reaches both err and the log in the state.
      notes_.push_back("cannot load the picture " + file.string());
    }
  } else {
    browser_->Navigate(file_url(file.string()));
  }
}

bool WizardWindow::click(const std::string& control, std::string& error) {
  if (ended_) {
    error = "the wizard has ended";
    return false;
  }
  return form_->user_click(control, error);
}

void WizardWindow::cancel() { ended_ = true; }

std::string WizardWindow::shown_file() const {
  // An empty source means that show_page could not load the bitmap.
  if (settings_.bitmaps && picture_->picture.source.empty()) return "";
  return page_file(page_, settings_.bitmaps);
}

nlohmann::json WizardWindow::state() const {
  nlohmann::json window = console::modal_json(*form_);
  window["widgets"] = nlohmann::json::array();
  for (const auto& w :
       {std::static_pointer_cast<ui::Widget>(browser_), std::static_pointer_cast<ui::Widget>(picture_)}) {
    auto j = console::widget_json(*w, -1);
    // The constructor hides one of the two controls, so at most one gets a src, for example
    // /page/step02.bmp for page 2 with bitmaps.
    if (j.value("visible", false) && !shown_file().empty()) j["src"] = "/page/" + shown_file();
    window["widgets"].push_back(j);
  }
  window["width"] = form_->Width;
  window["height"] = form_->Height;
  // The form travels as the one entry of dialogs, and the outer widgets stay empty. json::array is
  // spelled out there because a bare {window} may be taken as window itself and not as a list of
  // one.
  return {{"control", "vg-wizard"},
          {"title", settings_.title},
          {"cursor", "default"},
          {"status", ""},
          {"started", true},
          {"page", page_},
          {"page_count", settings_.page_count},
          {"ended", ended_},
          {"quit_on_close", true},
          {"outline", {{"shown", false}, {"selected", ""}, {"nodes", nlohmann::json::array()}}},
          {"tools", nlohmann::json::array()},
          {"detail", {{"file", ""}}},
          {"widgets", nlohmann::json::array()},
          {"dialogs", nlohmann::json::array({window})},
          {"log", notes_},
          {"errors", nlohmann::json::array()}};
}

}  // namespace wizard
