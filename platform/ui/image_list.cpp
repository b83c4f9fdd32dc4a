// Image lists.
#include "platform/ui/image_list.h"

namespace ui {

bool ImageList::add(int index, std::string key, Picture picture) {
  if (index == 0) index = count() + 1;
  if (index < 1 || index > count() + 1) return false;
  if (!key.empty())
    for (const auto& i : images_)
      if (i.key == key) return false;
  images_.insert(images_.begin() + (index - 1), ListImage{std::move(key), std::move(picture)});
  return true;
}

const ListImage* ImageList::item(int i) const {
  if (i < 1 || i > count()) return nullptr;
  return &images_[i - 1];
}

ImageList ImageList::drawn(int n) {
  ImageList list;
  for (int i = 1; i <= n; ++i) list.add(0, "", Picture::drawn(i));
  return list;
}

}  // namespace ui
