/*
 * Measures how far apart two colours look by carrying both into CIELAB and applying the CIEDE2000
 * formula there. A colour word passes through three stages: its bits become levels of 0 to 63, the
 * levels are scaled to 8-bit sRGB, and that is linearised and converted to Lab. Callers with plain
 * sRGB or Lab values can enter at the later stages. Nothing is shared between calls, so order does
 * not matter.
 */
#include "colour_difference.h"

#include <cmath>
#include <numbers>

namespace neocast::assets {

CieLab cielabOfRgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    const auto linear = [](std::uint8_t v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const double r = linear(red);
    const double g = linear(green);
    const double b = linear(blue);
    // Dividing by the sum of the row's coefficients (0.95047 here, 1.08883 for z) makes white come
    // out as 1 on each axis, so greys land at a and b near 0.
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    const auto f = [](double t) {
        // The cube root and the straight line meet at the threshold, both giving 6/29, so there is
        // no jump between dark and lighter colours.
        return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
    };
    return {116.0 * f(y) - 16.0, 500.0 * (f(x) - f(y)), 200.0 * (f(y) - f(z))};
}

// Each channel's nibble sits above its own low bit, taken from bits 14, 13 and 12, and the
// inverted bit 15 is shared by all three. So 0x4F00 gives red 31 * 2 + 1 = 63, and 0x0000 gives 1,
// 1, 1 while 0x8000 gives 0, 0, 0. Bits above 15 are ignored.
std::array<std::uint8_t, 3> levelsOfWord(std::uint32_t word) {
    const unsigned low = (word >> 15 & 1U) != 0 ? 0 : 1;
    const auto level = [&](unsigned nibble, unsigned bit) {
        return static_cast<std::uint8_t>(((nibble << 1) | bit) * 2 + low);
    };
    return {level((word >> 8) & 0xF, (word >> 14) & 1), level((word >> 4) & 0xF, (word >> 13) & 1),
            level(word & 0xF, (word >> 12) & 1)};
}

std::array<std::uint8_t, 3> rgbOfWord(std::uint32_t word) {
    std::array<std::uint8_t, 3> rgb = levelsOfWord(word);
    for (std::uint8_t& c : rgb) {
        // Adding 31 before dividing rounds to the nearest: level 32 gives 8191 / 63 = 130.
        c = static_cast<std::uint8_t>((c * 255 + 31) / 63);
    }
    return rgb;
}

double ciede2000(const CieLab& x, const CieLab& y) {
    constexpr double pi = std::numbers::pi;
    const auto deg = [](double r) { return r * 180.0 / pi; };
    const auto rad = [](double d) { return d * pi / 180.0; };
    const double c1 = std::hypot(x.a, x.b);
    const double c2 = std::hypot(y.a, y.b);
    const double cm = (c1 + c2) / 2;
    const double cm7 = std::pow(cm, 7);
    const double g = 0.5 * (1 - std::sqrt(cm7 / (cm7 + std::pow(25.0, 7))));
    const double a1 = (1 + g) * x.a;
    const double a2 = (1 + g) * y.a;
    const double c1p = std::hypot(a1, x.b);
    const double c2p = std::hypot(a2, y.b);
    const auto hue = [&](double b, double a) {
        if (a == 0 && b == 0) {
            return 0.0;
        }
        const double h = deg(std::atan2(b, a));
        return h < 0 ? h + 360 : h;
    };
    const double h1 = hue(x.b, a1);
    const double h2 = hue(y.b, a2);
    const double dl = y.l - x.l;
    const double dc = c2p - c1p;
    double dh = 0;
    // Hue has no meaning for a colour without chroma, so its difference stays 0. Otherwise the
    // shorter way round is taken: hues 350 and 10 give -340, then 20.
    if (c1p * c2p != 0) {
        dh = h2 - h1;
        if (dh > 180) {
            dh -= 360;
        } else if (dh < -180) {
            dh += 360;
        }
    }
    const double dhh = 2 * std::sqrt(c1p * c2p) * std::sin(rad(dh / 2));
    const double lm = (x.l + y.l) / 2;
    const double cmp = (c1p + c2p) / 2;
    // A colour without chroma has hue 0, so the plain sum is the other colour's hue.
    double hm = h1 + h2;
    if (c1p * c2p != 0) {
        if (std::fabs(h1 - h2) <= 180) {
            hm = (h1 + h2) / 2;
        } else {
            hm = h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
        }
    }
    const double t = 1 - 0.17 * std::cos(rad(hm - 30)) + 0.24 * std::cos(rad(2 * hm)) +
                     0.32 * std::cos(rad(3 * hm + 6)) - 0.20 * std::cos(rad(4 * hm - 63));
    const double dtheta = 30 * std::exp(-std::pow((hm - 275) / 25, 2));
    const double cmp7 = std::pow(cmp, 7);
    const double rc = 2 * std::sqrt(cmp7 / (cmp7 + std::pow(25.0, 7)));
    const double sl = 1 + 0.015 * (lm - 50) * (lm - 50) / std::sqrt(20 + (lm - 50) * (lm - 50));
    const double sc = 1 + 0.045 * cmp;
    const double sh = 1 + 0.015 * cmp * t;
    // Its size stays below 2 (at most 2 * sin 60 degrees), so the cross term cannot make the sum
    // under the root negative.
    const double rt = -std::sin(rad(2 * dtheta)) * rc;
    return std::sqrt(std::pow(dl / sl, 2) + std::pow(dc / sc, 2) + std::pow(dhh / sh, 2) +
                     rt * (dc / sc) * (dhh / sh));
}

double wordDifference(std::uint32_t x, std::uint32_t y) {
    const std::array<std::uint8_t, 3> a = rgbOfWord(x);
    const std::array<std::uint8_t, 3> b = rgbOfWord(y);
    return ciede2000(cielabOfRgb(a[0], a[1], a[2]), cielabOfRgb(b[0], b[1], b[2]));
}

} // namespace neocast::assets
