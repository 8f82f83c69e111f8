// The window's scale ("classfit-v3"): from the monitor the editor opens on,
// an optional forced scale ("VESK_UI_SCALE") and, in the stand-alone wrapper
// only, a forced window size ("WINDOW_WIDTH", "WINDOW_HEIGHT") and hidden
// controls ("HIDE_CONTROLS"). The computation is a pure function of its
// inputs, so tests set the display and the environment.
#pragma once

#include <optional>
#include <string>

namespace vesk
{

/// The base window in unscaled logical pixels.
inline constexpr int baseWindowWidth = 840;
inline constexpr int baseWindowHeight = 760;

/// What the desktop reports about its main display.
struct UiDisplayInfo
{
    bool hasMainDisplay = false;
    double scale = 1.0; ///< the main display's scale factor
    double dpi = -1.0;  ///< -1 without a main display
    int userWidth = -1; ///< usable area in logical pixels (-1 without a display)
    int userHeight = -1;
    double globalScale = 1.0; ///< the desktop's global scale factor
};

/// The environment values the algorithm reads (unset = none).
struct UiScaleEnvironment
{
    std::optional<std::string> forcedScale;  ///< "VESK_UI_SCALE"
    std::optional<std::string> windowWidth;  ///< "WINDOW_WIDTH"
    std::optional<std::string> windowHeight; ///< "WINDOW_HEIGHT"
    std::optional<std::string> hideControls; ///< "HIDE_CONTROLS"
};

struct UiScale
{
    double displayScale = 1.0;   ///< max(1, display scale)
    double effectiveScale = 1.0; ///< only logged
    double areaFitScale = 1.0;
    std::optional<double> forcedScale; ///< the valid "VESK_UI_SCALE", clamped to [0.25, 2]
    double finalScale = 1.0;
    double textScale = 1.0;     ///< clamp(final x 0.5 + 0.5, 0.7, 1)
    double ringTextScale = 1.0; ///< clamp(text scale, 0.5, 1)
    int width = baseWindowWidth;
    int height = baseWindowHeight;
    bool controlsHidden = false;
};

/// Any thread; pure.
UiScale computeUiScale(const UiDisplayInfo& display, const UiScaleEnvironment& environment,
                       bool standalone);

/// A forced scale: the whole text is a finite float above 0 (trailing white
/// space allowed), clamped to [0.25, 2]; anything else is none.
std::optional<double> parseForcedUiScale(const std::string& text);

/// A window dimension: the whole text is an integer above 0 (trailing white
/// space allowed); anything else is none.
std::optional<int> parseWindowDimension(const std::string& text);

/// The process's environment: "VESK_UI_SCALE" read once per process, the
/// stand-alone variables as they are now. Any thread.
UiScaleEnvironment readUiScaleEnvironment();

} // namespace vesk
