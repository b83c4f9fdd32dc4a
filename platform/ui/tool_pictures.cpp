// The tool pictures, drawn here pixel by pixel.
#include "platform/ui/tool_pictures.h"

namespace ui {

// Each case passes from_rows a name and sixteen strings of sixteen characters, one character per
// pixel, so an edited row must keep its length for the picture to stay 16 by 16. All cases share
// one palette; the dot around the shapes has no entry in it. Colours read as alpha, red, green,
// blue: 'r' is 0xffd32f2f, opaque, with d3 of red against 2f of green and blue.
Picture tool_picture(ToolPicture which) {
  // k outline, g/G green light/dark, w white, y grey, r/R red light/dark, b/B blue light/dark.
  const std::initializer_list<std::pair<char, uint32_t>> palette = {
      {'k', 0xff404040u}, {'g', 0xff2e9d3au}, {'G', 0xff1b5e20u}, {'w', 0xffffffffu}, {'y', 0xffc8c8c8u},
      {'r', 0xffd32f2fu}, {'R', 0xff8e1a1au}, {'b', 0xff1f4e9cu}, {'B', 0xff0a246au}};
  // There is no default label, so a compiler can warn when a new enumerator has no case here.
  switch (which) {
    case ToolPicture::Arm:
      return Picture::from_rows(
          "tool:arm",
          {"................", "..kkkkkkkkkkkk..", "..kggggggggggk..", "..kggggggggggk..", "..kgggggggggwk..",
           "..kggggggggwwk..", "..kgwgggggwwgk..", "..kgwwgggwwggk..", "..kggwwgwwgggk..", "..kgggwwwggggk..",
           "...kgggwggggk...", "...kggggggggk...", "....kggggggk....", ".....kggggk.....", "......kggk......",
           ".......kk......."},
          palette);
    // The red stroke moves one column left per row, from column 12 in row 2 to column 1 in row 13
    // (counted from 0), and replaces the outline where it crosses it.
    case ToolPicture::Disarm:
      return Picture::from_rows(
          "tool:disarm",
          {"................", "..kkkkkkkkkkkrr.", "..kyyyyyyyyyrrr.", "..kyyyyyyyyrrr..", "..kyyyyyyyrrrk..",
           "..kyyyyyyrrryk..", "..kyyyyyrrryyk..", "..kyyyyrrryyyk..", "..kyyyrrryyyyk..", "..kyyrrryyyyyk..",
           "...krrryyyyyk...", "...rrryyyyyyk...", "..rrryyyyyyk....", ".rrr.kyyyyk.....", ".rr...kyyk......",
           ".r.....kk......."},
          palette);
    case ToolPicture::Apply:
      return Picture::from_rows(
          "tool:apply",
          {"................", ".bbbbbbbbbbbbbb.", ".bwbwwwwwwwwbbb.", ".bwbwwwwwwwwbwb.", ".bbbwwwwwwwwbbb.",
           ".bbbwwwwwwwwbbb.", ".bbbbbbbbbbbbbb.", ".bbbbbbbbbbbbbb.", ".bbbyyyyyyyybbb.", ".bbbyyyyyyyybbb.",
           ".bbbyyBBBByybbb.", ".bbbyyBBBByybbb.", ".bbbyyyyyyyybbb.", ".bbbyyyyyyyybbb.", ".bbbbbbbbbbbbbb.",
           "................"},
          palette);
    case ToolPicture::Add:
      return Picture::from_rows(
          "tool:add",
          {"................", "......GGGG......", "......GggG......", "......GggG......", "......GggG......",
           "......GggG......", ".GGGGGGggGGGGGG.", ".Gggggggggggggg.", ".Gggggggggggggg.", ".GGGGGGggGGGGGG.",
           "......GggG......", "......GggG......", "......GggG......", "......GggG......", "......GGGG......",
           "................"},
          palette);
    // The rows mirror each other, row 1 with row 14 and so on, so a change to one needs the same
    // change in its partner.
    case ToolPicture::Delete:
      return Picture::from_rows(
          "tool:delete",
          {"................", ".RR..........RR.", ".RrR........RrR.", "..RrR......RrR..", "...RrR....RrR...",
           "....RrR..RrR....", ".....RrRRrR.....", "......RrrR......", "......RrrR......", ".....RrRRrR.....",
           "....RrR..RrR....", "...RrR....RrR...", "..RrR......RrR..", ".RrR........RrR.", ".RR..........RR.",
           "................"},
          palette);
    // The shield fills columns 8 to 14 from row 6 on and cuts off the lower right of the sheet.
    case ToolPicture::Policies:
      return Picture::from_rows(
          "tool:policies",
          {"................", ".kkkkkkkkk......", ".kwwwwwwwkk.....", ".kwkkkkkwwkk....", ".kwwwwwwwwwk....",
           ".kwkkkkkkkwk....", ".kwwwwwwkkkkkkk.", ".kwkkkkkkgggggk.", ".kwwwwwwkgggggk.", ".kwkkkkwkggwggk.",
           ".kwwwwwwkgwwwgk.", ".kkkkkkkkggwggk.", "..........kggk..", "...........kk...", "................",
           "................"},
          palette);
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return {};
}

}  // namespace ui
