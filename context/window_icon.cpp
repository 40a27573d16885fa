// The default window icon, drawn by the compiler so that no pixel array lives in the sources.
//
// Two convex shapes: a black rounded square whose coverage becomes the alpha, and a green
// diamond whose coverage scales the green towards black. Each pixel is sampled on a 16 x 16
// grid; along a row of samples the part inside a shape is one interval found analytically, so
// the samples are counted rather than tested one by one, which keeps the compile-time work small.
// Geometry is in integer units of 1/32 pixel: every sample sits on an odd coordinate, and the
// drawing is exact and mirror-symmetric about the centre.
#include <algorithm>
#include <array>
#include <cstdint>

#include "config.hpp"

namespace ostrel {
namespace {

constexpr std::int64_t icon_size = 32;               // pixels a side
constexpr std::int64_t samples_per_axis = 16;        // per pixel
constexpr std::int64_t unit = 2 * samples_per_axis;  // units a pixel
constexpr std::int64_t samples = samples_per_axis * samples_per_axis;
constexpr std::int64_t centre = icon_size / 2 * unit;

// The square spans 3.5 to 28.5 pixels: a transparent margin of three pixels and a half-covered
// fourth row, with corners of radius 6 pixels.
constexpr std::int64_t square_low = 7 * unit / 2;
constexpr std::int64_t square_high = icon_size * unit - square_low;
constexpr std::int64_t corner_radius = 6 * unit;
constexpr std::int64_t core_low = square_low + corner_radius;
constexpr std::int64_t core_high = square_high - corner_radius;

// Tip to tip 14 pixels, the tips on pixel corners.
constexpr std::int64_t diamond_reach = 7 * unit;

constexpr std::uint8_t green_red = 0, green_green = 255, green_blue = 171;

constexpr std::int64_t absolute(std::int64_t value) {
    return value < 0 ? -value : value;
}

constexpr std::int64_t integer_sqrt(std::int64_t value) {
    std::int64_t root = 0;
    for (std::int64_t step = std::int64_t{1} << 31; step > 0; step >>= 1) {
        if ((root + step) * (root + step) <= value) {
            root += step;
        }
    }
    return root;
}

// The x coordinates of one row that lie inside a shape, both ends included; empty when
// left > right.
struct Span {
    std::int64_t left = 0;
    std::int64_t right = -1;
};

// The rounded square is the core square grown by the corner radius.
constexpr Span square_span(std::int64_t y) {
    const std::int64_t gap = std::max({std::int64_t{0}, core_low - y, y - core_high});
    if (gap > corner_radius) {
        return {};
    }
    const std::int64_t reach = integer_sqrt(corner_radius * corner_radius - gap * gap);
    return {core_low - reach, core_high + reach};
}

constexpr Span diamond_span(std::int64_t y) {
    const std::int64_t reach = diamond_reach - absolute(y - centre);
    if (reach < 0) {
        return {};
    }
    return {centre - reach, centre + reach};
}

// Samples of one sample row of the pixel starting at x0 that fall inside the span: the odd
// coordinates in the overlap.
constexpr std::int64_t samples_inside(Span span, std::int64_t x0) {
    const std::int64_t left = std::max(span.left, x0);
    const std::int64_t right = std::min(span.right, x0 + unit);
    return right < left ? 0 : (right + 1) / 2 - left / 2;
}

constexpr std::uint8_t scaled(std::int64_t count, std::uint8_t full) {
    return static_cast<std::uint8_t>((count * full + samples / 2) / samples);
}

constexpr std::array<std::uint8_t, icon_size * icon_size * 4> draw_icon() {
    std::array<std::uint8_t, icon_size * icon_size * 4> rgba{};
    for (std::int64_t py = 0; py < icon_size; ++py) {
        std::array<std::int64_t, icon_size> square{}, diamond{};
        for (std::int64_t row = 0; row < samples_per_axis; ++row) {
            const std::int64_t y = py * unit + 2 * row + 1;
            const Span square_row = square_span(y), diamond_row = diamond_span(y);
            for (std::int64_t px = 0; px < icon_size; ++px) {
                square[px] += samples_inside(square_row, px * unit);
                diamond[px] += samples_inside(diamond_row, px * unit);
            }
        }
        for (std::int64_t px = 0; px < icon_size; ++px) {
            auto pixel = rgba.begin() + (py * icon_size + px) * 4;
            pixel[0] = scaled(diamond[px], green_red);
            pixel[1] = scaled(diamond[px], green_green);
            pixel[2] = scaled(diamond[px], green_blue);
            pixel[3] = scaled(square[px], 255);
        }
    }
    return rgba;
}

constexpr auto icon_pixels = draw_icon();

}  // namespace

veneer::DefaultWindowIcon default_window_icon() {
    return veneer::DefaultWindowIcon{
        .rgba = icon_pixels,
        .width = static_cast<std::uint32_t>(icon_size),
        .height = static_cast<std::uint32_t>(icon_size),
    };
}

}  // namespace ostrel
