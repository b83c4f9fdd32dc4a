// The widget base: name, fonts and child controls as dispatch members.
#include "platform/ui/widget.h"

#include "platform/dispatch/client.h"

namespace ui {
namespace {

using dispatch::Args;
using dispatch::Variant;

// A widget's `Controls`: a read-only view of its children.
class ControlsCollection : public dispatch::TableObject {
 public:
  // The handlers read owner_->controls when called, so a child added later shows up in a
  // collection already handed out. Holding owner_ keeps the widget alive for as long as the
  // collection is.
  explicit ControlsCollection(std::shared_ptr<const Widget> owner)
      : TableObject("Controls"), owner_(std::move(owner)) {
    property("Count", [this](Args&) { return Variant(static_cast<int32_t>(owner_->controls.size())); });
    property("Item", [this](Args& a) { return Variant(item(dispatch::arg(a, 0))); });
    // Enumeration gets a copy of the list, so adding children during a loop does not disturb it.
    property("_NewEnum", [this](Args&) {
      std::vector<Variant> items(owner_->controls.begin(), owner_->controls.end());
      return Variant::array(std::move(items));
    });
    default_member("Item");
  }

 private:
  // A text key is taken as a name, even "1"; any other key becomes an index from 0. With three
  // children 0 to 2 are valid, while -1 and 3 raise SubscriptOutOfRange.
  std::shared_ptr<Widget> item(const Variant& key) const {
    if (key.is_text()) {
      if (auto child = owner_->control(key.text())) return child;
      dispatch::raise(dispatch::err::InvalidCall, "no control named " + key.text());
    }
    int32_t index = dispatch::CLng(key);
    if (index < 0 || static_cast<size_t>(index) >= owner_->controls.size()) {
      dispatch::raise(dispatch::err::SubscriptOutOfRange);
    }
    return owner_->controls[static_cast<size_t>(index)];
  }

  std::shared_ptr<const Widget> owner_;
};

// A shared view of `value` that keeps its owner alive when it has one.
template <class Owner>
std::shared_ptr<Font> view_of(Owner* owner, Font& value) {
  // Without an owning shared_ptr the view still points at the font but keeps nothing alive, so the
  // widget must then outlive it.
  auto alive = owner->weak_from_this().lock();
  return alive ? std::shared_ptr<Font>(alive, &value)
               : std::shared_ptr<Font>(std::shared_ptr<Font>(), &value);
}

}  // namespace

FontObject::FontObject(std::shared_ptr<Font> font) : TableObject("StdFont"), font_(std::move(font)) {
  field("Name", font_->Name);
  field("Size", font_->Size);
}

Widget::Widget(std::string className) : TableObject(std::move(className)) {
  field("Name", name);
  field("FontName", font.Name);
  field("FontSize", font.Size);
  font_member("Font", font);
  // shared_from_this needs a shared_ptr that already owns the widget, so it is called in the
  // handler and not during construction.
  property("Controls", [this](Args&) {
    auto self = std::static_pointer_cast<const Widget>(shared_from_this());
    return Variant(std::make_shared<ControlsCollection>(self));
  });
}

std::shared_ptr<Widget> Widget::add_control(std::shared_ptr<Widget> child) {
  controls.push_back(child);
  return child;
}

// The first match in order of adding wins when names repeat. Each child is dereferenced, so a null
// must not be added.
std::shared_ptr<Widget> Widget::control(std::string_view childName) const {
  for (const auto& child : controls) {
    if (dispatch::same_member_name(child->name, childName)) return child;
  }
  return nullptr;
}

// Both handlers hold `value` by reference, so it has to live as long as the widget, as a member
// does.
void Widget::font_member(std::string_view member, Font& value) {
  property(
      member, [this, &value](Args&) { return Variant(std::make_shared<FontObject>(view_of(this, value))); },
      [&value](Args&, const Variant& v) {
        // Assigning a font copies its name and size.
        auto source = dispatch::object_of(v);
        value.Name = dispatch::CStr(dispatch::get(source, "Name"));
        value.Size = dispatch::CDbl(dispatch::get(source, "Size"));
      });
}

}  // namespace ui
