// The shared modules' host interface over a real console object.
#include "common/console_host_context.h"

#include <gtest/gtest.h>

#include "common/system_api.h"
#include "platform/console/debug_log.h"
#include "platform/console/host_object.h"
#include "platform/dispatch/client.h"
#include "platform/testsupport/temp_sysroot.h"
#include "platform/ui/current_presenter.h"
#include "platform/ui/scripted_presenter.h"
#include "platform/ui/widget.h"

namespace common {
namespace {

// Checks that the shared modules reach a real console object through ConsoleHostContext, and how
// the context behaves with no console attached. The fixture points its Globals at the context and
// makes a scripted presenter the current one, so message boxes are recorded and can be inspected.
// TearDown puts the previous presenter back, because that setting outlives the fixture.
class StatusLabel : public ui::Widget {
 public:
  // The member is bound under the name "Caption", which is how a status text set through the
  // context lands in the string the test reads.
  StatusLabel() : Widget("Label") { field("Caption", caption); }
  std::string caption;
};

class ConsoleHostContextTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override {
    console::HostConfig config;
    config.localId = "40C";
    console = std::make_shared<console::ConsoleHost>(config);
    context.attach(console);
    g.gHost = &context;
    g.gAppTitle = "Title";
    previous = ui::set_current_presenter(&scripted);
  }
  void TearDown() override { ui::set_current_presenter(previous); }

  Globals g;
  // Must stay declared after g, which its constructor takes. SetUp then closes the circle by
  // pointing g.gHost back at it.
  ConsoleHostContext context{g};
  std::shared_ptr<console::ConsoleHost> console;
  ui::ScriptedPresenter scripted;
  ui::ModalPresenter* previous = nullptr;
};

TEST_F(ConsoleHostContextTest, SharedModulesReachTheConsoleThroughIt) {
  ShowMessage(g, "Saved.");
  ASSERT_EQ(scripted.shown().size(), 1u);
  EXPECT_EQ(scripted.shown()[0].title, "Title");
  // ShowMessage also logs its text, and the context passes that line on to the console's debug log
  // file.
  EXPECT_EQ(testsupport::read_text(console::debug_log_path()), "Saved.\n");
  EXPECT_EQ(context.locale_id(), "40C");
  EXPECT_FALSE(context.quiet());

  auto node = std::make_shared<dispatch::Dictionary>();
  context.add_outline_node(node);
  ASSERT_EQ(console->outline()->added.size(), 1u);
  EXPECT_EQ(console->outline()->added[0].index, 0);

  auto label = std::make_shared<StatusLabel>();
  context.set_status_label(label);
  context.set_status("Loading");
  EXPECT_EQ(label->caption, "Loading");
}

TEST_F(ConsoleHostContextTest, WithoutAConsoleNothingIsShownAsQuiet) {
  ConsoleHostContext detached(g);
  EXPECT_FALSE(detached.quiet());
  EXPECT_EQ(detached.locale_id(), "");
  detached.log("goes nowhere");  // no console: no crash, no exception
  // A log line is dropped silently without a console, but adding a node raises an error the caller
  // can see.
  EXPECT_EQ(dispatch::attempt([&] { detached.add_outline_node(nullptr); }).number,
            dispatch::err::ObjectNotSet);
}

}  // namespace
}  // namespace common
