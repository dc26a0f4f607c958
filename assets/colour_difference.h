// How different two colours look: CIEDE2000 (the CIE's colour difference of 2000, the figure
// colour tools report), on 8-bit sRGB or on colour words as nearestWord's model shows them.
#pragma once

#include <array>
#include <cstdint>

namespace neocast::assets {

struct CieLab {
    double l = 0;
    double a = 0;
    double b = 0;
};

// An 8-bit sRGB colour in CIELAB (D65).
CieLab cielabOfRgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// A colour word's channels as nearestWord's model shows them: each channel's five bits and the
// dark bit below them (set when the dark bit is clear), a level 0-63 of full scale.
std::array<std::uint8_t, 3> levelsOfWord(std::uint32_t word);

// A colour word's 8-bit sRGB: its levels of 63 scaled to 255.
std::array<std::uint8_t, 3> rgbOfWord(std::uint32_t word);

// CIEDE2000 (Sharma, Wu and Dalal's formulation), kL = kC = kH = 1.
double ciede2000(const CieLab& x, const CieLab& y);

// CIEDE2000 of two colour words as shown.
double wordDifference(std::uint32_t x, std::uint32_t y);

} // namespace neocast::assets
