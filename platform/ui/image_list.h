// Image lists: ListImages.Count, ListImages.Add(index, key, picture), Item(i).Picture, in
// C++ and by name (a picture travels as a PictureObject).
#pragma once

#include <string>
#include <vector>

#include "platform/ui/picture.h"
#include "platform/ui/widget.h"

namespace ui {

// A picture as a dispatch object ("StdPicture").
class PictureObject : public dispatch::TableObject {
 public:
  explicit PictureObject(Picture p) : TableObject("StdPicture"), picture(std::move(p)) {}
  Picture picture;
};

struct ListImage {
  std::string key;
  Picture picture;
};

class ImageList : public Widget {
 public:
  ImageList();
  ImageList(const ImageList&) = delete;
  ImageList& operator=(const ImageList&) = delete;
  int count() const { return static_cast<int>(images_.size()); }
  // Inserts at 1-based index (0 or count + 1 appends); false for an index out of range or a
  // key already present (keys are optional).
  bool add(int index, std::string key, Picture picture);
  const ListImage* item(int i) const;  // 1-based; null when out of range
  const std::vector<ListImage>& images() const { return images_; }

  // Appends n pictures of our own drawing (the host's list has at least 31).
  void add_drawn(int n);

 private:
  std::vector<ListImage> images_;
};

}  // namespace ui
