// The section tabs: built once from the template's tab order, enabled per
// shown node, switched by click, and the grid set up for one section.
#include "policy/grid_layout.h"
#include "policy/record_changes.h"
#include "policy/text_rules.h"
#include "sitemanager/manage_sites.h"

namespace sites {

void ManageSites::FillSectionTabs() {
  dispatch::attempt([&] {
    g_.gTabCount = static_cast<int16_t>(store_->tabOrders.size());
    g_.gTabSections.clear();
  });
  int16_t position = 0;
  for (const auto& named : store_->tabOrders) {
    const std::string& section = named.first;  // a plain name: lambdas capture it with every compiler
    ++position;
    g_.gTabSections.push_back(section);
    dispatch::attempt([&] {
      dispatch::Variant caption = g_.gTabTitles->item(section);
      tabSectionTabs->tabs_add(position, section,
                               caption.is_empty() ? std::string() : dispatch::CStr(caption));
    });
  }
  // The tab that stood on the control before the sections were put in front of it.
  dispatch::attempt([&] { tabSectionTabs->tabs_remove(g_.gTabCount + 1); });
}

void ManageSites::UpdateTabs() {
  const std::string& url = g_.gCurrentURL;
  for (int i = 1; i <= tabSectionTabs->tabs_count(); ++i) {
    dispatch::attempt([&] {
      ui::Tab& tab = tabSectionTabs->tab(i);
      const std::string& key = tab.key;
      std::string head = "UT:sk=" + key + ":url=" + url;
      if (!store_->loadedSections.contains(key)) {
        log(head + ":doesnotexist");
        tab.enabled = false;
        return;
      }
      std::string upper = policy::upper_case(key);
      tab.enabled = (upper == "FOLDERS" || upper == "WEB APPLICATIONS") ? url == "/" : true;
      log(head + (tab.enabled ? ":exist:enabled" : ":exist:disabled"));
    });
  }
}

void ManageSites::tabSectionTabs_Click() {
  int16_t position = static_cast<int16_t>(tabSectionTabs->selected_tab());
  if (position == g_.gCurrentTab) return;
  // The row being edited belongs to the section shown so far: it is
  // committed there (as leaving the grid commits it); a refused row keeps the
  // section, and the switch waits for the end of that edit.
  if (grid->pending()) {
    step("tabSectionTabs_Click", [&] { grid->Update(); });
    if (grid->pending()) return;
  }
  step("tabSectionTabs_Click", [&] { mGridReady = false; });
  step("tabSectionTabs_Click", [&] {
    if (g_.gCurrentTab > 0) UpdateShownSection(g_.gCurrentTab);
  });
  step("tabSectionTabs_Click", [&] { LoadNewSection(position); });
  step("tabSectionTabs_Click", [&] { SetDeleteToolFromRow(); });
  step("tabSectionTabs_Click", [&] {
    mGridReady = true;
    grid->set_item_count(g_.gGridRowCount);
    grid->Update();
  });
}

void ManageSites::SelectCurrentTab() {
  step("SelectCurrentTab", [&] { mGridReady = false; });
  step("SelectCurrentTab", [&] { LoadNewSection(static_cast<int16_t>(tabSectionTabs->selected_tab())); });
  step("SelectCurrentTab", [&] {
    mGridReady = true;
    grid->set_item_count(g_.gGridRowCount);
    grid->Update();
  });
}

void ManageSites::LoadNewSection(int16_t index) {
  step("LoadNewSection", [&] {
    g_.gCurrentTab = index;
    mCurrentSectionKey = policy::lower_case(g_.TabSection(index));
  });
  step("LoadNewSection", [&] { SelectGrid(g_.gCurrentTab); });
  step("LoadNewSection", [&] { grid->Enabled = tabSectionTabs->tab(g_.gCurrentTab).enabled; });
}

bool ManageSites::SelectGrid(int16_t index) {
  std::string sectionName;
  pugi::xml_node section;
  step("SelectGrid", [&] {
    sectionName = g_.TabSection(index);
    section = policy::find_section(*mTemplateDoc, sectionName);
  });
  if (!section) return false;
  step("SelectGrid", [&] { ApplyGridLayout(policy::config::SetGrid(*store_, section)); });
  step("SelectGrid", [&] { EnableForAddAndDelete(sectionName); });
  step("SelectGrid", [&] {
    policy::config::LoadDataIntoGrid(*store_, static_cast<size_t>(g_.gCurrentTab - 1));
    FillRowStore();
  });
  step("SelectGrid", [&] { DisplayDetailInfo(sectionName); });
  g_.gCurrentSection = sectionName;
  return false;
}

int16_t ManageSites::GetTabIndex(const std::string& caption) {
  int16_t found = 0;
  dispatch::attempt([&] {
    for (int i = 1; i <= tabSectionTabs->tabs_count() && found == 0; ++i)
      if (policy::lower_case(tabSectionTabs->tab(i).caption) == caption) found = static_cast<int16_t>(i);
  });
  return found;
}

// The grid holds the rows of gCurrentSection: copied into any other section
// they would overwrite its data and own list.
void ManageSites::UpdateShownSection(int16_t tab) {
  if (tab < 1 || g_.gCurrentSection.empty() || g_.gCurrentSection != g_.TabSection(tab)) return;
  SyncRowsToStore();
  policy::config::UpdateSection(*store_, static_cast<size_t>(tab - 1));
}

}  // namespace sites
