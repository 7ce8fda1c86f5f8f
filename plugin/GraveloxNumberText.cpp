#include "GraveloxNumberText.h"
#include <algorithm>
#include <charconv>

namespace GraveloxNumberText
{
juce::String fixed (double value, int decimals)
{
    char text[400]; // room for the largest finite double in fixed notation with 20 decimals
    const auto [end, error] =
        std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, std::clamp (decimals, 0, 20));
    if (error != std::errc())
        return {};
    return juce::String (text, (size_t)(end - text));
}

bool parse (const juce::String& text, double& out)
{
    const auto utf8 = text.toStdString();
    const char* first = utf8.data();
    const char* last = first + utf8.size();
    // from_chars takes no leading '+'; a lone sign or point is not a number.
    double value = 0.0;
    const auto [end, error] = std::from_chars (first, last, value, std::chars_format::fixed);
    if (error != std::errc() || end != last)
        return false;
    out = value;
    return true;
}
} // namespace GraveloxNumberText
