/*
 * Builds the header's icons as filled outlines normalised into the unit square, and loads the
 * embedded typeface. Seven icons are read from embedded SVG files through JUCE's XML and Drawable
 * readers. Four are drawn from path data in a 24-unit box and stroked at width 2 to match them.
 * The EditorIcons constructor fills the array indexed by enum value from both sources. A failure
 * logs a "[theme]" line and leaves that icon an empty path.
 */
#include "EditorIcons.h"

#include "EmbeddedResources.h"
#include "ProcessorLog.h"

namespace vesk
{

namespace
{
// Stroking turns a centre line into a filled outline, so built-in icons can be painted with
// fillPath like the SVG outlines.
juce::Path strokedOutline(const juce::Path& centreLine)
{
    juce::Path outline;
    juce::PathStrokeType(2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath(outline, centreLine);
    // Normalising after stroking counts the stroke in the bounds. A ray from y 1 to y 23 with
    // width-2 rounded caps spans 0 to 24.
    return normaliseToUnitSquare(outline);
}

juce::Path parsedIcon(const char* name, const char* pathText)
{
    // parseSVGPath gives an empty path for text it cannot read, which is logged and returned as an
    // empty icon.
    const juce::Path path = juce::Drawable::parseSVGPath(pathText);
    if (path.isEmpty())
    {
        logLine(juce::String("[theme] failed to parse icon ") + name);
        return {};
    }
    return strokedOutline(path);
}
} // namespace

juce::Path normaliseToUnitSquare(juce::Path path)
{
    const auto bounds = path.getBounds();
    // Zero width or height would divide by zero. Scaling is not uniform: bounds (4, 5, 16, 8) map
    // to the unit square, and point (20, 13) lands on (1, 1).
    if (bounds.getWidth() <= 0.0f || bounds.getHeight() <= 0.0f)
        return {};
    path.applyTransform(juce::AffineTransform::translation(-bounds.getX(), -bounds.getY())
                            .scaled(1.0f / bounds.getWidth(), 1.0f / bounds.getHeight()));
    return path;
}

juce::Path loadSvgIcon(const char* fileName)
{
    const EmbeddedData data = embeddedFile(fileName);
    if (data.data == nullptr || data.size == 0)
    {
        logLine(juce::String("[theme] missing svg resource ") + fileName);
        return {};
    }
    // The feather files stroke with "currentColor", which the framework's SVG
    // reader takes for no colour: the stroke would vanish and the outline
    // would become the filled shape. Any opaque colour keeps the stroke.
    const auto text = juce::String::fromUTF8(reinterpret_cast<const char*>(data.data),
                                             static_cast<int>(data.size))
                          .replace("currentColor", "#000000");
    // parseXML gives null for malformed text.
    const auto xml = juce::parseXML(text);
    if (xml == nullptr)
    {
        logLine(juce::String("[theme] failed to parse svg xml for ") + fileName);
        return {};
    }
    const auto drawable = juce::Drawable::createFromSVG(*xml);
    if (drawable == nullptr)
    {
        logLine(juce::String("[theme] failed to create svg drawable for ") + fileName);
        return {};
    }
    // The outline merges every shape of the drawable into one path.
    const juce::Path outline = drawable->getOutlineAsPath();
    if (outline.isEmpty())
    {
        logLine(juce::String("[theme] empty svg outline for ") + fileName);
        return {};
    }
    return normaliseToUnitSquare(outline);
}

juce::Path builtInIcon(EditorIcon icon)
{
    switch (icon)
    {
    case EditorIcon::sun:
    {
        juce::Path sun;
        sun.addEllipse(7.0f, 7.0f, 10.0f, 10.0f);
        // Each row is x1, y1, x2, y2 of one short ray in the 24-unit box: four along the axes and
        // four on the diagonals round the centre (12, 12).
        static constexpr float rays[8][4] = {{12, 1, 12, 3},
                                             {12, 21, 12, 23},
                                             {4.22f, 4.22f, 5.64f, 5.64f},
                                             {18.36f, 18.36f, 19.78f, 19.78f},
                                             {1, 12, 3, 12},
                                             {21, 12, 23, 12},
                                             {4.22f, 19.78f, 5.64f, 18.36f},
                                             {18.36f, 5.64f, 19.78f, 4.22f}};
        for (const auto& ray : rays)
        {
            sun.startNewSubPath(ray[0], ray[1]);
            sun.lineTo(ray[2], ray[3]);
        }
        // The circle centred on (12, 12) with radius 5 and the eight rays are stroked together as
        // one path.
        return strokedOutline(sun);
    }
    case EditorIcon::moon:
        return parsedIcon("moon", "M21 12.79A9 9 0 1 1 11.21 3 7 7 0 0 0 21 12.79z");
    case EditorIcon::terminal:
        return parsedIcon("terminal", "M4 17L10 11L4 5M12 19L20 19");
    case EditorIcon::grid:
    {
        juce::Path grid;
        // Four 7-by-7 squares in the corners of the 3..21 range, with a 4-unit gap between them.
        for (const auto& [x, y] :
             {std::pair{3.0f, 3.0f}, {14.0f, 3.0f}, {3.0f, 14.0f}, {14.0f, 14.0f}})
            grid.addRectangle(x, y, 7.0f, 7.0f);
        return strokedOutline(grid);
    }
    // Icons read from files have no built-in data here and come back empty.
    default:
        return {};
    }
}

EditorIcons::EditorIcons()
{
    struct FromFile
    {
        EditorIcon icon;
        const char* file;
    };
    // Together with the four built-ins below, this table covers all eleven enum values, so no slot
    // is left at its default path.
    static constexpr FromFile files[] = {{EditorIcon::smile, "smile.svg"},
                                         {EditorIcon::play, "play.svg"},
                                         {EditorIcon::square, "square.svg"},
                                         {EditorIcon::fastForward, "fast-forward.svg"},
                                         {EditorIcon::rewind, "rewind.svg"},
                                         {EditorIcon::circle, "circle.svg"},
                                         {EditorIcon::x, "x.svg"}};
    for (const auto& entry : files)
        paths[static_cast<std::size_t>(entry.icon)] = loadSvgIcon(entry.file);
    for (const EditorIcon icon :
         {EditorIcon::sun, EditorIcon::moon, EditorIcon::terminal, EditorIcon::grid})
        paths[static_cast<std::size_t>(icon)] = builtInIcon(icon);
}

juce::Typeface::Ptr loadEditorTypeface()
{
    const EmbeddedData font = embeddedFile("Poppins-Regular.ttf");
    if (font.data == nullptr || font.size == 0)
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor(font.data, font.size);
}

} // namespace vesk
