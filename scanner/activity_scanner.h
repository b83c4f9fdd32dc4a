// The activity scanner control `Ostrel.Activity_Scanner`: eight charts of one web site's
// activity over minutes, hours or days, read from the site's statistics file, with the
// per-site statistics switch. The console drives it by member name (init1 .. LoadData,
// ProcessTreeEvent, ProcessClick, ProcessToolCommand, Cleanup ...).
//
//   auto control = std::make_shared<scanner::ActivityScanner>("/opt/Ostrel");  // options.ini there
//   dispatch::call(control, "init1", {console});
#pragma once
#include <array>
#include <memory>
#include <string>

#include "common/host_context.h"
#include "common/registry_helpers.h"
#include "platform/dispatch/dictionary.h"
#include "platform/regular_file.h"
#include "platform/ui/chart.h"
#include "platform/ui/form.h"
#include "platform/ui/image_list.h"
#include "platform/ui/popup_menu.h"
#include "platform/ui/timer.h"
#include "platform/ui/widget.h"

namespace scanner {

inline constexpr int kSeries = 8;
inline constexpr int kPoints = 91;
inline constexpr const char* INSTALL_KEY = "Software\\Norvane\\Veyrguard2";
inline constexpr const char* SWITCH_KEY = "Software\\Norvane\\Veyrguard2\\SiteStatistics";
inline constexpr const char* TOGGLE_IDS[kSeries] = {"ID_STAT_TOT", "ID_STAT_VFE", "ID_STAT_VLD",
                                                    "ID_STAT_VHB", "ID_STAT_VHM", "ID_STAT_VKW",
                                                    "ID_STAT_VBS", "ID_STAT_VRF"};
inline constexpr const char* FRAME_IDS[3] = {"ID_STAT_MIN", "ID_STAT_HRS", "ID_STAT_DAY"};
inline constexpr const char* FRAME_WORDS[3] = {"MINUTE", "HOUR", "DAY"};

// A panel of the surface: frame or label, with caption, visibility and place (twips).
class Panel : public ui::Widget {
 public:
  explicit Panel(std::string className, std::string panelName);
  std::string Caption;
  bool Visible = true;
  int Left = 0, Top = 0, Width = 0, Height = 0;
  long ForeColor = 0x80000012;
};

// The console's side of the shared modules: log lines go to WriteDebugInfo.
class ScannerHost : public common::HostContext {
 public:
  dispatch::ObjectRef console;
  std::string title;
  void log(std::string_view text) override;
  bool quiet() const override;
  std::string locale_id() const override;
  std::string app_title() const override { return title; }
  ui::ModalPresenter& presenter() override;
  void add_outline_node(const dispatch::ObjectRef& node) override;
  void set_status(std::string_view) override {}

 private:
  // A statistics or options file that is no file is named in the debug log.
  platform::ScopedRefusalReporter refusals_{[this](const std::string& path, const std::string& kind) {
    log("ERROR (READ): " + platform::refusal_text(path, kind));
  }};
};

class ActivityScanner : public ui::Widget {
 public:
  explicit ActivityScanner(std::string libraryFolder);
  ~ActivityScanner() override;

  // The constituent controls, series n in panel n.
  std::array<std::shared_ptr<Panel>, kSeries> Frame1, lblNoData, lblMask;
  std::array<std::shared_ptr<ui::Chart>, kSeries> ChartFX1;
  std::shared_ptr<ui::Timer> Timer1;
  std::shared_ptr<ui::ImageList> ImageList1, imgToolbarImages;
  ui::PopupMenu mnuPopup{"mnuPopup"};
  int Width = 9600, Height = 12000;  // twips

  // State (read by the tests).
  std::string appTitle, baseFolder, currentSite, lastClickedSite, statisticsFile, optionsPath;
  std::array<bool, kSeries> toggles{};
  std::array<std::string, kSeries> lastIds;
  int visibleCount = 0, timeFrame = 0;
  std::string sectionWord = "MINUTE", frameLabel;

  // Members the tests reach directly.
  void LoadAllValues(const std::string& file, const std::string& word);
  void UpdateNewValues(const std::string& file, const std::string& word);
  void UserControl_Resize();
  void ShowSelectedCharts();
  std::string GetCheckedTools() const;

 private:
  void define_members();
  void log(const std::string& text) { host_.log(text); }
  std::string res(int number) const;
  // Runs one step of a start-up member: an error is logged with the member's code.
  template <class Body>
  void step(int code, Body&& body);

  // Console interface and outline.
  bool init1(const dispatch::ObjectRef& console);
  bool init3(const dispatch::ObjectRef& form, const dispatch::ObjectRef& images);
  bool LoadData();
  bool LoadLanguageResources();
  void AddToolImages(const dispatch::ObjectRef& images);
  bool InitControl();
  std::string GetComputerName();
  bool GetWebSites(const std::string& host);
  std::shared_ptr<dispatch::Dictionary> GetNodeDictionary(const std::string& relative,
                                                          const std::string& relation, const std::string& key,
                                                          const std::string& tag, const std::string& text,
                                                          int image, int selectedImage);
  void ProcessTreeEvent(const dispatch::Variant& node);
  void ProcessToolCommand(const std::string& id);
  void SetTimeFrame(int frame);

  // Charts.
  std::string ReadStat(const std::string& file, const std::string& word, int series, int key) const;
  void LoadSiteStatistics();
  void AddPoint(int n, int64_t count, bool scrolling);
  void SetAxisLabels(int n);
  void SetPanelCaptions();
  void ShowCharts(bool visible);
  void LocalizeCaptions();
  void ChartSetUp();
  void SetMousePointer(const dispatch::ObjectRef& holder, int pointer);

  // The per-site switch, the notice and the options file.
  void ProcessClick(int button);
  std::string ReadSwitch();
  void WriteSwitch(const char* state);
  void ShowDisabledState();
  void Confirm(const std::string& tag, const std::string& question);
  void LoadSettings();
  void SaveSettings();
  ui::Form& ConfirmForm();

  ScannerHost host_;
  common::ScannerRegistry registry_{&host_};
  std::string libraryFolder_;
  dispatch::ObjectRef resources_;
  std::string languageId_;
  dispatch::ObjectRef consoleForm_;
  std::unique_ptr<ui::Form> frmConfirm_;
};

}  // namespace scanner
