#include "pixels.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>

namespace {

// Skips blanks and # comments between the header's fields.
void skip_separators(const std::string& bytes, size_t* at) {
    while (*at < bytes.size()) {
        char c = bytes[*at];
        if (c == '#') {
            while (*at < bytes.size() && bytes[*at] != '\n') ++*at;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++*at;
        } else {
            return;
        }
    }
}

bool read_header_number(const std::string& bytes, size_t* at, int* value) {
    skip_separators(bytes, at);
    size_t start = *at;
    while (*at < bytes.size() && bytes[*at] >= '0' && bytes[*at] <= '9') ++*at;
    if (*at == start) return false;
    *value = std::atoi(bytes.substr(start, *at - start).c_str());
    return true;
}

int pack(const rgb& c) {
    return (c.r << 16) | (c.g << 8) | c.b;
}
rgb unpack(int v) {
    return {(v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF};
}

} // namespace

bool near_colour(const rgb& a, const rgb& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::string colour_name(const rgb& c) {
    char name[8];
    std::snprintf(name, sizeof name, "#%02X%02X%02X", c.r & 0xFF, c.g & 0xFF, c.b & 0xFF);
    return name;
}

rgb image::at(int x, int y) const {
    size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
}

int pixels_near(const image& shot, const rgb& colour, int tolerance) {
    int count = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            if (near_colour(shot.at(x, y), colour, tolerance)) ++count;
    return count;
}

bool parse_ppm(const std::string& bytes, image* out) {
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6') return false;
    size_t at = 2;
    int width = 0, height = 0, max_value = 0;
    if (!read_header_number(bytes, &at, &width) || !read_header_number(bytes, &at, &height) ||
        !read_header_number(bytes, &at, &max_value) || max_value != 255)
        return false;
    ++at; // the one blank after the header
    size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    if (width <= 0 || height <= 0 || bytes.size() < at + size) return false;
    out->width = width;
    out->height = height;
    out->pixels.assign(bytes.begin() + static_cast<long>(at),
                       bytes.begin() + static_cast<long>(at + size));
    return true;
}

bool without_border(const image& shot, const border& edges, image* out) {
    out->width = shot.width - edges.left - edges.right;
    out->height = shot.height - edges.top - edges.bottom;
    if (out->width <= 0 || out->height <= 0) return false;
    out->pixels.clear();
    for (int y = edges.top; y < edges.top + out->height; ++y) {
        auto row = shot.pixels.begin() + (static_cast<long>(y) * shot.width + edges.left) * 3;
        out->pixels.insert(out->pixels.end(), row, row + static_cast<long>(out->width) * 3);
    }
    return true;
}

// xterm's window is exactly the cells; kitty's may have a few pixels more
// at the right and the bottom, less than a cell.
cell_grid::cell_grid(const image& shot) : shot_(shot) {
    cell_width_ = shot.width / 80;
    cell_height_ = shot.height / 25;
}

cell_look cell_grid::look(int col, int row) const {
    cell_look look;
    int x0 = (col - 1) * cell_width_;
    int y0 = (row - 1) * cell_height_;
    std::map<int, int> counts;
    for (int y = y0; y < y0 + cell_height_; ++y)
        for (int x = x0; x < x0 + cell_width_; ++x) ++counts[pack(shot_.at(x, y))];
    look.pixels = cell_width_ * cell_height_;
    // The background is the commonest colour; a solid block is all ink, of
    // one colour, and counts as a background of that colour with full ink.
    auto commonest = counts.begin();
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it->second > commonest->second) commonest = it;
    look.background = unpack(commonest->first);
    // The ink is the colour farthest from the background: a bitmap font has
    // only that one, and an antialiased glyph has it where the glyph covers
    // a whole pixel, blends of the two at its edges.
    long farthest = -1;
    for (const auto& [colour, count] : counts) {
        if (colour == commonest->first) continue;
        rgb c = unpack(colour);
        long dr = c.r - look.background.r, dg = c.g - look.background.g,
             db = c.b - look.background.b;
        long distance = dr * dr + dg * dg + db * db;
        if (distance > farthest) {
            farthest = distance;
            look.ink = c;
        }
    }
    if (farthest < 0) look.ink = look.background;
    look.ink_pixels = look.pixels - commonest->second;
    for (int y = y0; y < y0 + cell_height_; ++y)
        for (int x = x0; x < x0 + cell_width_; ++x)
            look.ink_mask.push_back(pack(shot_.at(x, y)) != commonest->first);
    return look;
}
