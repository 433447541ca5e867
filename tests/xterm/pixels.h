// Reading a terminal's screen back from a screenshot: the image as the X
// server drew it, cut into the 80x25 character cells of the program's screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const rgb&) const = default;
};

// Whether each channel of a is within tolerance of b.
bool near_colour(const rgb& a, const rgb& b, int tolerance);
std::string colour_name(const rgb& c); // #RRGGBB, for failure messages

struct image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // r, g, b for each pixel, row by row
    rgb at(int x, int y) const;
};

// How many pixels of the image lie within tolerance of the colour.
int pixels_near(const image& shot, const rgb& colour, int tolerance);

// A binary PPM (P6, 8 bits a channel), as ImageMagick writes it. False when
// the bytes are not one.
bool parse_ppm(const std::string& bytes, image* out);

// The pixels round the cells of a terminal's window, on each side.
struct border {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// The image without the border; false when nothing is left.
bool without_border(const image& shot, const border& edges, image* out);

// What one character cell shows: the colour most of its pixels have (the
// background), and of the others the one farthest from it (the glyph's ink).
struct cell_look {
    rgb background;
    rgb ink;
    int ink_pixels = 0; // 0: a blank cell; all of them: a solid block
    int pixels = 0;
    std::vector<bool> ink_mask; // the glyph's shape, row by row
};

// The cells of a screenshot of a window that holds 80x25 cells from its top
// left corner.
class cell_grid {
  public:
    explicit cell_grid(const image& shot);
    bool valid() const { return cell_width_ > 0 && cell_height_ > 0; }
    int cell_width() const { return cell_width_; }
    int cell_height() const { return cell_height_; }
    // col and row count from 1, as the program's screen does.
    cell_look look(int col, int row) const;

  private:
    const image& shot_;
    int cell_width_ = 0;
    int cell_height_ = 0;
};
