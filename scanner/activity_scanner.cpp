// The scanner's console interface: start-up, the outline of the computer and its web
// sites, the tools and their checked state, the language resources.
#include "scanner/activity_scanner.h"

#include "common/resources.h"
#include "platform/dispatch/client.h"
#include "platform/dispatch/conversions.h"
#include "platform/dispatch/raise.h"
#include "platform/metabase/adsi/adsi.h"
#include "platform/ui/current_presenter.h"

namespace scanner {

using dispatch::Args;
using dispatch::Variant;

namespace {

// Joined by version_text() as "2.0.1", which init1 writes to the log and hands to the console as
// ComponentVersion.
constexpr int kMajor = 2, kMinor = 0, kRevision = 1;
constexpr const char* COMPUTER_KEY = "SYSTEM\\CurrentControlSet\\Control\\computerName\\computerName";

std::string version_text() {
  return std::to_string(kMajor) + "." + std::to_string(kMinor) + "." + std::to_string(kRevision);
}

// The number comes first, so error 13 with the text Type mismatch reads "13 - Type mismatch";
// step() and the outline members put their own prefix before it.
std::string described(const dispatch::DispatchError& e) {
  return std::to_string(e.number) + " - " + e.description;
}

}  // namespace

// The name member belongs to the base class, so it is set in the body and not in the initializer
// list. ForeColor is not registered with field() as the other members are.
Panel::Panel(std::string className, std::string panelName) : Widget(std::move(className)) {
  name = std::move(panelName);
  field("Caption", Caption);
  field("Visible", Visible);
  field("Left", Left);
  field("Top", Top);
  field("Width", Width);
  field("Height", Height);
}

// The error that attempt() returns is dropped on purpose of the callers: they log from their own
// error handling, so a console that refuses the line must not raise a second error there.
void ScannerHost::log(std::string_view text) {
  dispatch::attempt([&] { dispatch::call(console, "WriteDebugInfo", {std::string(text)}); });
}

// A console that does not answer, or answers with something that is no boolean, counts as not
// quiet.
bool ScannerHost::quiet() const {
  bool q = false;
  dispatch::attempt([&] { q = dispatch::CBool(dispatch::get(console, "QuietMode")); });
  return q;
}

// Returns an empty string when the console gives no id; LoadLanguageResources then tries that
// empty id first and "409" after it.
std::string ScannerHost::locale_id() const {
  std::string id;
  dispatch::attempt([&] { id = dispatch::CStr(dispatch::get(console, "LocalID")); });
  return id;
}

ui::ModalPresenter& ScannerHost::presenter() { return ui::current_presenter(); }

// Nothing is caught here: a failing call reaches InitControl or GetWebSites, and they log it.
void ScannerHost::add_outline_node(const dispatch::ObjectRef& node) {
  dispatch::call(dispatch::object_of(dispatch::get(console, "Outline")), "AddNode", {0, node});
}

// Builds the whole control tree before define_members() makes it callable by name. Each frame
// holds its own chart and two labels, all numbered alike, so series 3 lives in "Frame1(3)" with
// "ChartFX1(3)". The timer gets a handler but is not started, and the menu captions stay empty
// until LocalizeCaptions().
ActivityScanner::ActivityScanner(std::string libraryFolder)
    : Widget("UserControl"), libraryFolder_(std::move(libraryFolder)) {
  name = "Activity_Scanner";
  appTitle = "Site Statistics";
  for (int i = 0; i < kSeries; ++i) {
    std::string index = "(" + std::to_string(i) + ")";
    Frame1[i] = std::make_shared<Panel>("Frame", "Frame1" + index);
    ChartFX1[i] = std::make_shared<ui::Chart>();
    ChartFX1[i]->name = "ChartFX1" + index;
    lblNoData[i] = std::make_shared<Panel>("Label", "lblNoData" + index);
    lblMask[i] = std::make_shared<Panel>("Label", "lblMask" + index);
    Frame1[i]->add_control(ChartFX1[i]);
    Frame1[i]->add_control(lblNoData[i]);
    Frame1[i]->add_control(lblMask[i]);
    add_control(Frame1[i]);
  }
  Timer1 = std::make_shared<ui::Timer>();
  Timer1->name = "Timer1";
  // The file and the section word are read at each tick, not when the handler is set, so a change
  // of site or time frame needs no new handler.
  Timer1->OnTimer = [this] { UpdateNewValues(statisticsFile, sectionWord); };
  add_control(Timer1);
  ImageList1 = std::make_shared<ui::ImageList>();
  ImageList1->name = "ImageList1";
  // The order of these two pictures matters: InitControl passes image 1 for the computer node and
  // GetWebSites passes image 2 for a site node.
  ImageList1->add(0, "", ui::Picture::drawn(1, "computer"));
  ImageList1->add(0, "", ui::Picture::drawn(2, "web site"));
  add_control(ImageList1);
  imgToolbarImages = std::make_shared<ui::ImageList>();
  imgToolbarImages->name = "imgToolbarImages";
  imgToolbarImages->add(0, "", ui::Picture::drawn(40, "statistics"));
  add_control(imgToolbarImages);
  mnuPopup.add("mnuEnable", "").Click = [this] {
    WriteSwitch("ENABLED");
    LoadSiteStatistics();
  };
  mnuPopup.add("mnuDisable", "").Click = [this] {
    WriteSwitch("DISABLED");
    ShowDisabledState();
  };
  host_.title = appTitle;
  define_members();
}

// The timer is shared and may outlive this object, while its handler holds a plain pointer to it;
// clearing the handler stops later ticks from reaching a destroyed control.
ActivityScanner::~ActivityScanner() { Timer1->OnTimer = nullptr; }

// Each step stands alone: its error ends that step only, and the next one still runs. An error 13
// in a step of init1 is logged as "ERROR 210 - 13 - ..." with the error's text at the end. A
// return inside the body leaves the step, not the member that called it.
template <class Body>
void ActivityScanner::step(int code, Body&& body) {
  dispatch::DispatchError e = dispatch::attempt(body);
  if (e.failed()) log("ERROR " + std::to_string(code) + " - " + described(e));
}

std::string ActivityScanner::res(int number) const { return common::GetResourceString(resources_, number); }

// Arguments arrive by position and are converted here, before the C++ member runs, so a conversion
// error is raised from the wrapper unless the wrapper catches it itself.
void ActivityScanner::define_members() {
  // The console places the control and sizes it (twips); a new size lays the panels out again,
  // as the control's resize event does.
  // Not a structured binding: clang 14 lets no lambda capture one.
  for (auto named : {std::pair{"Width", &Width}, std::pair{"Height", &Height}}) {
    // The handlers copy this pointer. It points at a member of the control, so it stays valid
    // after the loop variable is gone.
    int* extent = named.second;
    property(
        named.first, [extent](Args&) { return Variant(*extent); },
        [this, extent](Args&, const Variant& v) {
          int twips = dispatch::CLng(v);
          // The check comes before the assignment, so a refused size leaves the old size and the
          // old layout in place.
          if (twips <= 0) dispatch::raise(dispatch::err::InvalidCall, "a size must be positive");
          *extent = twips;
          UserControl_Resize();
        });
  }
  method("GetTitle", [this](Args&) { return Variant(appTitle); });
  method("init1", [this](Args& a) { return Variant(init1(dispatch::object_of(dispatch::arg(a, 0)))); });
  method("init2", [](Args&) { return Variant(true); });
  method("init3", [this](Args& a) {
    return Variant(init3(dispatch::object_of(dispatch::arg(a, 0)), dispatch::object_of(dispatch::arg(a, 1))));
  });
  method("GetOutlineImageList", [this](Args&) { return Variant(ImageList1); });
  method("LoadData", [this](Args&) { return Variant(LoadData()); });
  method("DisableComponent", [](Args&) { return Variant(false); });
  method("Cleanup", [this](Args&) {
    SaveSettings();
    return Variant(false);
  });
  method("GetGlobalCommands", [](Args&) { return Variant(std::string()); });
  method("HasToolbar", [](Args&) { return Variant(true); });
  method("ProcessToolCommand", [this](Args& a) {
    ProcessToolCommand(dispatch::CStr(dispatch::arg(a, 0)));
    return Variant(false);
  });
  // An error while the list is built gives the console an empty list instead of an error.
  method("GetCheckedTools", [this](Args&) {
    std::string list;
    dispatch::attempt([&] { list = GetCheckedTools(); });
    return Variant(list);
  });
  // The node is argument 1; argument 0 is not read.
  method("ProcessTreeEvent", [this](Args& a) {
    ProcessTreeEvent(dispatch::optional_arg(a, 1));
    return Variant();
  });
  method("ProcessClick", [this](Args& a) {
    int button = 0;
    // A missing or unconvertible button leaves 0, and the click is still processed.
    dispatch::attempt([&] { button = dispatch::CInt(dispatch::optional_arg(a, 1, 0)); });
    ProcessClick(button);
    return Variant();
  });
  method("ProcessGBCommand", [](Args&) { return Variant(); });
  method("InitControl", [this](Args&) { return Variant(InitControl()); });
  method("GetComputerName", [this](Args&) { return Variant(GetComputerName()); });
  // The host name is argument 1; argument 0 is not read.
  method("GetWebSites",
         [this](Args& a) { return Variant(GetWebSites(dispatch::CStr(dispatch::arg(a, 1)))); });
  method("GetNodeDictionary", [this](Args& a) {
    return Variant(GetNodeDictionary(dispatch::CStr(dispatch::arg(a, 0)), dispatch::CStr(dispatch::arg(a, 1)),
                                     dispatch::CStr(dispatch::arg(a, 2)), dispatch::CStr(dispatch::arg(a, 3)),
                                     dispatch::CStr(dispatch::arg(a, 4)), dispatch::CInt(dispatch::arg(a, 5)),
                                     dispatch::CInt(dispatch::arg(a, 6))));
  });
  method("Confirm", [this](Args& a) {
    Confirm(dispatch::CStr(dispatch::arg(a, 0)), dispatch::CStr(dispatch::arg(a, 1)));
    return Variant();
  });
}

// Returns false only when no language table could be loaded; other errors are logged and start-up
// goes on. The console must be stored first, because log() writes through it.
bool ActivityScanner::init1(const dispatch::ObjectRef& console) {
  bool result = true;
  bool stop = false;
  step(210, [&] { host_.console = console; });
  step(210, [&] { log("Version " + version_text()); });
  step(210, [&] { log("Initializing component."); });
  // The three values share one step, so an error in the first leaves the other two unset.
  step(210, [&] {
    dispatch::put(console, "ComponentVersion", version_text());
    dispatch::put(console, "ComponentVersionLevel", "");
    dispatch::put(console, "ComponentVersionLevelNumber", "");
  });
  // A title is needed before the tables are loaded: LoadLanguageResources shows it on its message
  // when no table is found.
  appTitle = host_.title = "Site Statistics";
  step(210, [&] {
    if (!LoadLanguageResources()) {
      log("Error loading localized resources.");
      stop = true;
    }
  });
  // The step can only set a flag, since a return inside it would not leave init1.
  if (stop) return false;
  // The language tables name no font: the control keeps its own and hands it on.
  step(210, [&] {
    if (languageId_ != "409")
      for (const auto& w : controls) w->font = font;
  });
  // The text is fetched before either title is assigned, so a lookup that raises an error keeps
  // the default title in both.
  step(210, [&] { appTitle = host_.title = res(1); });
  step(210, [&] { dispatch::put(console, "StringResources", Variant(resources_)); });
  step(210, [&] {
    dispatch::call(console, "UseOutline", {1});
    dispatch::call(console, "UseDetail", {0});
  });
  return result;
}

// Tries the console's language first, then "409". Afterwards languageId_ names the table that was
// really loaded, not the one asked for, and init1 relies on that when it decides whether to hand
// on the font. If both fail, resources_ is cleared and the user is told.
bool ActivityScanner::LoadLanguageResources() {
  languageId_ = host_.locale_id();
  if (!common::CreateResourceServer("VGRD_STATS_RS", languageId_, resources_).failed()) return true;
  languageId_ = "409";
  if (!common::CreateResourceServer("VGRD_STATS_RS", languageId_, resources_).failed()) return true;
  resources_ = nullptr;
  host_.presenter().show({"Cannot locate language resource file.", appTitle, ui::Buttons::OK});
  return false;
}

// Runs after a successful init1, because the captions come from the tables loaded there. The
// options path must be set before LoadSettings(), and the charts are shown last so that the layout
// follows the toggles as they then stand. Returns true even when a step has failed.
bool ActivityScanner::init3(const dispatch::ObjectRef& form, const dispatch::ObjectRef& images) {
  step(230, [&] { consoleForm_ = form; });
  step(230, [&] { log("Initializion complete."); });
  step(230, [&] { AddToolImages(images); });
  step(230, [&] { optionsPath = libraryFolder_ + "/options.ini"; });
  step(230, [&] { LoadSettings(); });
  step(230, [&] { LocalizeCaptions(); });
  step(230, [&] { ShowSelectedCharts(); });
  return true;
}

// Appends the control's own tool pictures to the console's list and assigns images to the tools.
// With 40 pictures already in the list, base is 40 and the first added picture becomes 41, the
// number given to ID_STAT_Shortcut. Each call is caught separately, so one refused tool does not
// stop the others.
void ActivityScanner::AddToolImages(const dispatch::ObjectRef& images) {
  auto each = [&](auto&& body) {
    dispatch::DispatchError e = dispatch::attempt(body);
    if (e.failed()) log("images:err:" + e.description);
  };
  int base = 0;
  dispatch::ObjectRef list;
  each([&] { list = dispatch::object_of(dispatch::get(images, "ListImages")); });
  each([&] { base = dispatch::CInt(dispatch::get(list, "Count")); });
  for (int i = 1; i <= imgToolbarImages->count(); ++i)
    each([&] {
      auto picture = std::make_shared<ui::PictureObject>(imgToolbarImages->item(i)->picture);
      dispatch::call(list, "Add", {base + i, Variant(), Variant(picture)});
    });
  each([&] { dispatch::call(host_.console, "SetToolsImageID", {"ID_STAT_Shortcut", base + 1, 0, 0, 0}); });
  // The toggle and time frame tools take fixed image numbers that do not shift with base. The two
  // groups differ only in the fourth argument, 29 against 31.
  for (const char* id : TOGGLE_IDS)
    each([&] { dispatch::call(host_.console, "SetToolsImageID", {id, 30, 0, 29, 0}); });
  for (const char* id : FRAME_IDS)
    each([&] { dispatch::call(host_.console, "SetToolsImageID", {id, 30, 0, 31, 0}); });
}

// Reads the install folder, fills the outline, then expands it and starts the refresh. A missing
// folder is only logged: LoadSiteStatistics then leaves the file name empty and ReadStat reads
// nothing. Returns false only without a console.
bool ActivityScanner::LoadData() {
  step(240, [&] { log("Loading data."); });
  if (!host_.console) return false;
  step(240, [&] {
    baseFolder = dispatch::CStr(registry_.ReadRegValue(HKEY_LOCAL_MACHINE, INSTALL_KEY, "Path"));
    if (baseFolder.empty()) log("Install root not found.");
  });
  step(240, [&] { InitControl(); });
  step(240, [&] {
    dispatch::call(dispatch::object_of(dispatch::get(host_.console, "Outline")), "ExpandAll", {0});
  });
  step(240, [&] { UserControl_Resize(); });
  // The timer starts last, once the outline is filled and the panels are laid out; 10000 ms gives
  // one refresh every ten seconds.
  step(240, [&] {
    Timer1->set_interval(10000);
    Timer1->set_enabled(true);
  });
  step(240, [&] { log("Loading data complete."); });
  return true;
}

// The computer node must be added first, because each site node names it as its relative. The
// charts are set up only when a site was found. The result is false on success as well as on
// error, so it cannot be used to tell them apart.
bool ActivityScanner::InitControl() {
  dispatch::DispatchError e = dispatch::attempt([&] {
    std::string computer = GetComputerName();
    host_.add_outline_node(GetNodeDictionary("", "", computer, "COMPUTER", computer, 1, 1));
    if (GetWebSites(computer)) ChartSetUp();
  });
  if (e.failed()) log("Error IC -  " + described(e));
  return false;
}

std::string ActivityScanner::GetComputerName() {
  std::string computer;
  dispatch::DispatchError e = dispatch::attempt([&] {
    computer = dispatch::CStr(registry_.ReadRegValue(HKEY_LOCAL_MACHINE, COMPUTER_KEY, "ComputerName"));
    // A registry string can carry its closing NUL inside the value. It is cut there so that it
    // gets into neither the outline key nor the IIS path.
    if (size_t nul = computer.find('\0'); nul != std::string::npos) computer.resize(nul);
    log("computername:" + computer);
  });
  if (e.failed()) {
    log("Error GCN -  " + described(e));
    return "";
  }
  return computer;
}

// Adds one outline node per web site and tells whether there was one. Up to three passes are made
// while none has been found. An error in reading one property leaves that text empty and goes on;
// an error in the enumeration itself ends the pass.
bool ActivityScanner::GetWebSites(const std::string& host) {
  auto each = [&](auto&& body) {
    dispatch::DispatchError e = dispatch::attempt(body);
    if (e.failed()) log(described(e));
  };
  dispatch::ObjectRef service;
  each([&] { service = adsi::get_object("IIS://" + host + "/W3Svc"); });
  bool found = false;
  for (int pass = 0; !found && pass < 3; ++pass) {
    each([&] {
      for (const Variant& child : dispatch::enumerate(service)) {
        dispatch::ObjectRef site = dispatch::object_of(child);
        std::string cls;
        each([&] { cls = dispatch::CStr(dispatch::get(site, "Class")); });
        // The class is compared in upper case, so "IIsWebServer" matches. The cast is needed
        // because toupper is undefined for negative char values.
        for (char& c : cls) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (cls != "IISWEBSERVER") continue;
        std::string comment, number;
        each([&] { comment = dispatch::CStr(dispatch::get(site, "ServerComment")); });
        each([&] { number = dispatch::CStr(dispatch::get(site, "Name")); });
        each([&] { log("website:" + comment); });
        // The site number serves as key and tag, and the comment is the visible text. The tag
        // comes back through ProcessTreeEvent and later picks the statistics file.
        each(
            [&] { host_.add_outline_node(GetNodeDictionary(host, "CHILD", number, number, comment, 2, 2)); });
        // Set inside the loop, so a pass that added a site and then failed is not repeated, which
        // would add the same nodes again.
        found = true;
      }
    });
  }
  return found;
}

// Empty texts are left out, not stored as empty entries, so the computer node has no RELATIVE or
// RELATION. The image numbers are stored as text.
std::shared_ptr<dispatch::Dictionary> ActivityScanner::GetNodeDictionary(
    const std::string& relative, const std::string& relation, const std::string& key, const std::string& tag,
    const std::string& text, int image, int selectedImage) {
  auto node = std::make_shared<dispatch::Dictionary>();
  const std::pair<const char*, const std::string*> items[] = {
      {"RELATIVE", &relative}, {"RELATION", &relation}, {"KEY", &key}, {"TAG", &tag}, {"TEXT", &text}};
  for (const auto& entry : items)
    if (!entry.second->empty()) dispatch::attempt([&] { node->add(entry.first, *entry.second); });
  dispatch::attempt([&] { node->add("IMAGE", std::to_string(image)); });
  dispatch::attempt([&] { node->add("SELECTED_IMAGE", std::to_string(selectedImage)); });
  return node;
}

// Only remembers the selected site; the charts are not loaded here. The computer node gives an
// empty site, and a site node gives its number, such as "3".
void ActivityScanner::ProcessTreeEvent(const Variant& node) {
  dispatch::DispatchError e = dispatch::attempt([&] {
    std::string tag;
    dispatch::DispatchError compare = dispatch::attempt([&] {
      tag = dispatch::CStr(dispatch::get(dispatch::object_of(node), "Item", {"TAG"}));
      currentSite = tag == "COMPUTER" ? "" : tag;
    });
    // A node without a readable tag must not leave the previous site selected. The error is raised
    // again so that the outer attempt() logs it.
    if (compare.failed()) {
      currentSite = "";
      dispatch::raise(compare);
    }
  });
  if (e.failed()) log("ProcessTreeEvent:err:" + e.description);
}

// A toggle's position in TOGGLE_IDS is also its series number, so the order of that table must
// match the charts. An id found in neither table is ignored.
void ActivityScanner::ProcessToolCommand(const std::string& id) {
  for (int n = 0; n < kSeries; ++n)
    if (id == TOGGLE_IDS[n]) {
      toggles[n] = !toggles[n];
      ShowSelectedCharts();
      return;
    }
  for (int f = 0; f < 3; ++f)
    if (id == FRAME_IDS[f]) {
      // The frame must change first: the load reads sectionWord and the captions read frameLabel.
      // ID_STAT_HRS, for example, gives frame 1 and the word HOUR.
      SetTimeFrame(f);
      LoadAllValues(statisticsFile, sectionWord);
      SetPanelCaptions();
      return;
    }
}

// The frame must be 0 to 2, as it indexes FRAME_WORDS unchecked. The labels are texts 125, 126 and
// 127 for minutes, hours and days.
void ActivityScanner::SetTimeFrame(int frame) {
  timeFrame = frame;
  sectionWord = FRAME_WORDS[frame];
  frameLabel = res(125 + frame);
}

// Each id is followed by a NUL, the last one too. With toggles 0 and 2 on and frame 0, the list
// holds ID_STAT_TOT, ID_STAT_VLD and ID_STAT_MIN. The NUL is added as a char, because adding it as
// a string literal would append nothing.
std::string ActivityScanner::GetCheckedTools() const {
  std::string list;
  for (int n = 0; n < kSeries; ++n)
    if (toggles[n]) list += std::string(TOGGLE_IDS[n]) + '\0';
  return list + FRAME_IDS[timeFrame] + '\0';
}

}  // namespace scanner
