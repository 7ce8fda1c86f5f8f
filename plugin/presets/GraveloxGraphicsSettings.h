#pragma once

/** Display settings of one instance, passed between editor, options panel, processor and preferences.
    The record itself never clamps; readers and writers do. */
struct GraveloxGraphicsSettings
{
    float brightness = 1.1f;  ///< 0.6 to 1.3, 1 = neutral
    float contrast = 0.96f;   ///< 0.6 to 1.4, 1 = neutral
    bool automaticFps = true; ///< pace redraws by the display refresh
    int manualFps = 144;      ///< 30 to 360 frames per second when automaticFps is off
    int knobValuesMode = 0;   ///< 0 on hover, 1 always, 2 never
    int editorWidth = 940;    ///< 500 to 6400 pixels
    int editorHeight = 416;   ///< 1 to 6400 pixels
};
