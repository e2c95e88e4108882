// The named screen colours: indexes into a colour set (config.h) and into the
// set in use, video.active_colours (screen.h).
#pragma once
#include <cstdint>

enum ColourIndex : uint8_t {
    kTerminalNormal = 0, kTerminalHighlight, kStatusNormal, kStatusHighlight, kMenuNormal,
    kMenuHighlight, kMenuBorderNormal, kMenuBorderHighlight, kMenuSelectBar, kColourSpare
};
constexpr int kColourCount = 10;
