/*
 * computeUiScale turns display facts and environment strings into a window size and text scales in
 * a fixed order: display scale, area fit, optional forced scale, the derived text scales, then, in
 * the stand-alone wrapper only, explicit window dimensions and the hide-controls flag. Both
 * parsers reject partial text and leading space, so a malformed variable counts as unset and is
 * not half-read.
 */
#include "UiScale.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace vesk
{

namespace
{
bool onlySpaceFrom(const char* end)
{
    for (; *end != '\0'; ++end)
        if (!std::isspace(static_cast<unsigned char>(*end)))
            return false;
    return true;
}

std::optional<std::string> environmentValue(const char* name)
{
    if (const char* value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}
} // namespace

std::optional<double> parseForcedUiScale(const std::string& text)
{
    // strtod would skip leading white space on its own, so this check is what rejects " 1.5".
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // `end` equal to the start means no number at all, and anything but trailing space after it,
    // as in "1.5x", also rejects; "inf" and "nan" parse but fail isfinite. Example: "3" gives 2.0,
    // "0.1" gives 0.25.
    if (end == text.c_str() || !onlySpaceFrom(end) || !std::isfinite(value) || value <= 0.0)
        return std::nullopt;
    return std::clamp(value, 0.25, 2.0);
}

std::optional<int> parseWindowDimension(const std::string& text)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    char* end = nullptr;
    // errno is cleared first so an out-of-range strtol result can be seen; values above one
    // million are refused before the cast to int.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || !onlySpaceFrom(end) || errno != 0 || value <= 0 || value > 1'000'000)
        return std::nullopt;
    return static_cast<int>(value);
}

UiScale computeUiScale(const UiDisplayInfo& display, const UiScaleEnvironment& environment,
                       bool standalone)
{
    UiScale result;
    const double reported = display.hasMainDisplay ? display.scale : display.globalScale;
    const double dpi = display.hasMainDisplay ? display.dpi : -1.0;
    result.displayScale = std::max(1.0, reported);
    // A scale of 1.9 or more on a display under 170 dpi counts as 1 here: scale 2.0 at 96 dpi
    // gives 1.0, at 220 dpi it gives 2.0.
    result.effectiveScale =
        (result.displayScale >= 1.9 && dpi > 0.0 && dpi < 170.0) ? 1.0 : result.displayScale;

    if (!display.hasMainDisplay)
    {
        result.areaFitScale = 1.0;
    }
    else
    {
        // Example: a 2560 x 1400 area gives min(1.658, 2.743, 1.162, 1.333) = 1.162, clamped to
        // 1.0; a 1366 x 900 area gives min(1.066, 1.464, 0.747, 0.711) = 0.711.
        const double w = display.userWidth;
        const double h = display.userHeight;
        // A short work area (a 768-pixel laptop screen minus its task bar)
        // gets the fixed small scale; otherwise the window takes at most 90 %
        // of the area and grows no larger than on a 1920 x 1205 area.
        if (h <= 740.0)
            result.areaFitScale = 0.68;
        else
            result.areaFitScale =
                std::clamp(std::min({h * 0.9 / baseWindowHeight, w * 0.9 / baseWindowWidth,
                                     h / 1205.0, w / 1920.0}),
                           0.5, 1.0);
    }

    if (environment.forcedScale)
        result.forcedScale = parseForcedUiScale(*environment.forcedScale);
    // An invalid forced value leaves forcedScale empty, and the area fit is used. With a final
    // scale of 0.711: text scale clamp(0.856, 0.7, 1) = 0.856, width lround(597.2) = 597, height
    // lround(540.4) = 540.
    result.finalScale = result.forcedScale.value_or(result.areaFitScale);
    result.textScale = std::clamp(result.finalScale * 0.5 + 0.5, 0.7, 1.0);
    result.ringTextScale = std::clamp(result.textScale, 0.5, 1.0);
    result.width = static_cast<int>(std::lround(baseWindowWidth * result.finalScale));
    result.height = static_cast<int>(std::lround(baseWindowHeight * result.finalScale));

    if (standalone)
    {
        // Outside the stand-alone wrapper these variables are ignored. A forced width or height
        // replaces only its own dimension and leaves every scale as computed.
        if (environment.windowWidth)
            if (const auto width = parseWindowDimension(*environment.windowWidth))
                result.width = *width;
        if (environment.windowHeight)
            if (const auto height = parseWindowDimension(*environment.windowHeight))
                result.height = *height;
        // Only the exact string "1" hides the controls.
        result.controlsHidden = environment.hideControls && *environment.hideControls == "1";
    }
    return result;
}

UiScaleEnvironment readUiScaleEnvironment()
{
    // The forced scale is read once per process and cached; the other three variables are read on
    // every call.
    static const std::optional<std::string> forced = environmentValue("VESK_UI_SCALE");
    UiScaleEnvironment environment;
    environment.forcedScale = forced;
    environment.windowWidth = environmentValue("WINDOW_WIDTH");
    environment.windowHeight = environmentValue("WINDOW_HEIGHT");
    environment.hideControls = environmentValue("HIDE_CONTROLS");
    return environment;
}

} // namespace vesk
