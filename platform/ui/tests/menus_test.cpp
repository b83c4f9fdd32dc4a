// Popup menus and a control's tool bar: the choice runs while the menu is open.
#include <gtest/gtest.h>

#include "platform/ui/popup_menu.h"
#include "platform/ui/tests/scripted_runner.h"
#include "platform/ui/tool_bar.h"

namespace {

// Plays four answer scripts against one menu, so it also shows that a menu can be opened again
// after a choice, a refusal or an unanswered close.
TEST(PopupMenu, ChoiceRunsBeforeShowReturns) {
  uitest::InstalledPresenter runner;
  ui::PopupMenu menu("mnuSecurePopup");
  std::vector<std::string> log;
  auto& item = menu.add("mnuSecureSite", "Secure site");
  // waiting() is read inside the handler, which proves that Click runs before show() has returned.
  item.Click = [&] { log.push_back(std::string("click, open=") + (menu.waiting() ? "yes" : "no")); };
  menu.add("mnuOther", "Other").enabled = false;

  struct Case {
    std::vector<ui::Reply> answers;
    // The id of the chosen item, even when the answer gave its caption; empty if nothing was
    // chosen.
    std::string chosen;
    size_t errors;
  } cases[] = {{{{"menu", "Secure site"}}, "mnuSecureSite", 0},
               {{{"menu", "Other"}, {"cancel", ""}}, "", 1},  // disabled: refused, then closed
               {{{"menu", "nothing"}, {"menu", "mnuSecureSite"}}, "mnuSecureSite", 1},
               {{}, "", 0}};  // no answer: closed unanswered
  for (const auto& c : cases) {
    // Answers are queued beforehand because show() doesn't return until the menu closes.
    for (const auto& r : c.answers) runner.reply(r);
    // refused() grows across the cases, so just the increase is compared.
    size_t refused_before = runner.refused().size();
    EXPECT_EQ(menu.show(), c.chosen);
    EXPECT_EQ(runner.refused().size() - refused_before, c.errors);
    EXPECT_FALSE(menu.waiting());
  }
  // Two clicks from four cases: the refused and the unanswered menus ran no handler.
  EXPECT_EQ(log, (std::vector<std::string>{"click, open=yes", "click, open=yes"}));
}

TEST(ToolBar, PopupOfToolsRaisesToolClick) {
  uitest::InstalledPresenter runner;
  ui::ToolBar bar;
  std::vector<std::string> clicked;
  bar.ToolClick = [&](const std::string& id) { clicked.push_back(id); };
  bar.tools_add("ID_Delete", "Delete", 3);
  // ID_Missing has no tool; the popup must still open with the one that exists.
  bar.popup_define("ID_Popup", {"ID_Delete", "ID_Missing"});
  ASSERT_NE(bar.tool("ID_Delete"), nullptr);
  EXPECT_EQ(bar.tool("id_delete"), nullptr);  // ids compare exactly
  for (const auto& r : std::vector<ui::Reply>{{"menu", "Delete"}}) runner.reply(r);
  EXPECT_TRUE(bar.ShowPopup("ID_Popup"));
  EXPECT_FALSE(bar.ShowPopup("ID_None"));
  bar.tool("ID_Delete")->enabled = false;
  EXPECT_FALSE(bar.user_click("ID_Delete"));
  for (const auto& r : std::vector<ui::Reply>{{"menu", "Delete"}}) runner.reply(r);
  // The answer is refused and none is left, so the menu closes and clicked keeps its single entry.
  bar.ShowPopup("ID_Popup");  // disabled in the menu too
  EXPECT_EQ(clicked, (std::vector<std::string>{"ID_Delete"}));
}

}  // namespace
