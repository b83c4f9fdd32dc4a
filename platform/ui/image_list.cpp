// Image lists.
#include "platform/ui/image_list.h"

#include "platform/dispatch/client.h"

namespace ui {

namespace {

// ListImages: the collection view of an image list.
class ListImagesObject : public dispatch::TableObject {
 public:
  // The view shares ownership of the list, so a caller that keeps only ListImages still keeps the
  // images alive. The lambdas capture `this`, so they are valid only as long as this view object.
  explicit ListImagesObject(std::shared_ptr<ImageList> owner)
      : TableObject("ListImages"), owner_(std::move(owner)) {
    using dispatch::Args;
    using dispatch::Variant;
    property("Count", [this](Args&) { return Variant(owner_->count()); });
    method("Add", [this](Args& a) {
      // An object that is not a PictureObject casts to null and raises TypeMismatch before the
      // list is touched.
      auto picture = std::dynamic_pointer_cast<PictureObject>(dispatch::object_of(dispatch::arg(a, 2)));
      if (!picture) dispatch::raise(dispatch::err::TypeMismatch, "not a picture");
      // An omitted index becomes 0, which ImageList::add takes as "append".
      int index = dispatch::CLng(dispatch::optional_arg(a, 0, 0));
      std::string key = dispatch::CStr(dispatch::optional_arg(a, 1, ""));
      // add() gives one false for both an index out of range and a duplicate key, so both raise
      // the same InvalidCall.
      if (!owner_->add(index, key, picture->picture))
        dispatch::raise(dispatch::err::InvalidCall, "image " + key);
      return Variant();
    });
    property("Item", [this](Args& a) {
      // The pointer leads into the list's vector and is used only until the picture is copied
      // below.
      const ListImage* image = owner_->item(dispatch::CLng(dispatch::arg(a, 0)));
      if (!image) dispatch::raise(dispatch::err::SubscriptOutOfRange);
      // The item holds a copy of the picture: later inserts in the list do not change an item
      // already handed out.
      auto item = std::make_shared<ItemObject>(image->picture);
      return Variant(item);
    });
    default_member("Item");
  }

 private:
  class ItemObject : public dispatch::TableObject {
   public:
    explicit ItemObject(Picture p)
        : TableObject("ListImage"), picture_(std::make_shared<PictureObject>(std::move(p))) {
      property("Picture", [this](dispatch::Args&) { return dispatch::Variant(picture_); });
    }

   private:
    std::shared_ptr<PictureObject> picture_;
  };
  std::shared_ptr<ImageList> owner_;
};

}  // namespace

ImageList::ImageList() : Widget("ImageList") {
  // The view is built at each read, not in the constructor, because shared_from_this() needs a
  // shared_ptr that already owns the widget.
  property("ListImages", [this](dispatch::Args&) {
    auto self = std::static_pointer_cast<ImageList>(shared_from_this());
    return dispatch::Variant(std::make_shared<ListImagesObject>(self));
  });
}

bool ImageList::add(int index, std::string key, Picture picture) {
  // With 3 images, index 0 becomes 4, the same as passing count + 1.
  if (index == 0) index = count() + 1;
  if (index < 1 || index > count() + 1) return false;
  // Only non-empty keys must be unique, compared exactly and with case; any number of images may
  // have no key.
  if (!key.empty())
    for (const auto& i : images_)
      if (i.key == key) return false;
  // Index 2 puts the image before the present second one and moves the later ones up by one.
  // Pointers from item() must not be kept across this insert.
  images_.insert(images_.begin() + (index - 1), ListImage{std::move(key), std::move(picture)});
  return true;
}

const ListImage* ImageList::item(int i) const {
  if (i < 1 || i > count()) return nullptr;
  return &images_[i - 1];
}

void ImageList::add_drawn(int n) {
  // Taken before the loop because count() grows with each add. With 2 images and n = 3, the new
  // pictures are drawn as numbers 3, 4 and 5, equal to their positions.
  int first = count() + 1;
  for (int i = 0; i < n; ++i) add(0, "", Picture::drawn(first + i));
}

}  // namespace ui
