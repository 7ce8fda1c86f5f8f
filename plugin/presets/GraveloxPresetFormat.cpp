#include "presets/GraveloxPresetFiles.h"
#include "presets/GraveloxPresetStore.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace GraveloxPresetStore
{
namespace
{
// A preset is two levels deep; JUCE's parser recurses once per level.
constexpr int maxNesting = 32;
// JUCE enters an element only at a '<', so this also bounds its recursion where its error recovery reads
// the text differently from the nesting count below. A preset holds one '<' per parameter and a few more.
constexpr int maxOpenBrackets = 1024;

double roundToTenth (double x)
{
    return std::round (x * 10.0) / 10.0; // std::round rounds halves away from zero
}

bool isGlobalOption (const juce::String& id)
{
    return id == "oversampling" || id == "filterPhase" || id == "analogRandomness";
}

bool startsWith (const char* p, const char* prefix)
{
    return std::strncmp (p, prefix, std::strlen (prefix)) == 0;
}

// Skips to just past the terminator, or to the end of the text.
const char* skipPast (const char* p, const char* terminator)
{
    const char* found = std::strstr (p, terminator);
    return found == nullptr ? p + std::strlen (p) : found + std::strlen (terminator);
}

// After a '&': "amp;", "quot;", "apos;", "lt;", "gt;" (any letter case, as JUCE reads them), "#x" with one
// to eight hexadecimal digits or "#" with one to twelve decimal digits, then ';'.
bool isWellFormedReference (const char* p)
{
    for (const char* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        if (strncasecmp (p, name, std::strlen (name)) == 0)
            return true;
    if (*p++ != '#')
        return false;
    const bool hex = *p == 'x' || *p == 'X';
    if (hex)
        ++p;
    int digits = 0;
    while (hex ? std::isxdigit ((unsigned char)p[digits]) != 0 : std::isdigit ((unsigned char)p[digits]) != 0)
        ++digits;
    return p[digits] == ';' && digits > 0 && digits <= (hex ? 8 : 12);
}

// Guards of every reader: processing instructions, which JUCE 7 loops on forever once inside an element
// ("<a><?p?>x</a>"), and references other than the predefined entities and character references.
bool markupAllowed (const char* p)
{
    // Past the prolog, "<?" is refused wherever it stands: JUCE reads tags differently from us in its error
    // recovery, so no reading of the context is trusted here.
    for (const char* q = std::strchr (p, '<'); q != nullptr; q = std::strchr (q + 1, '<'))
    {
        if (q[1] == '?' || q[1] == '!')
            continue;
        if (std::strstr (q, "<?") != nullptr)
            return false;
        break;
    }

    // JUCE 7 parses an unknown entity's name again as XML and steps past the end of text that stops inside a
    // hexadecimal reference.
    for (const char* q = std::strchr (p, '&'); q != nullptr; q = std::strchr (q + 1, '&'))
        if (! isWellFormedReference (q + 1))
            return false;
    return true;
}

// Checks the structure JUCE's parser would walk: element nesting, counted erring towards deeper.
bool nestingWithin (const char* p)
{
    int brackets = 0;
    for (const char* q = std::strchr (p, '<'); q != nullptr; q = std::strchr (q + 1, '<'))
        if (++brackets > maxOpenBrackets)
            return false;

    int depth = 0;
    while (*p != 0)
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }
        if (startsWith (p, "<!--"))
            p = skipPast (p + 4, "-->");
        else if (startsWith (p, "<![CDATA["))
            p = skipPast (p + 9, "]]>");
        else if (startsWith (p, "<?"))
            p = skipPast (p + 2, "?>");
        else if (p[1] == '/')
        {
            depth = std::max (0, depth - 1);
            p = skipPast (p + 2, ">");
        }
        else
        {
            ++p;
            char quote = 0;
            bool selfClosing = false;
            for (; *p != 0; ++p)
            {
                if (quote != 0)
                {
                    if (*p == quote)
                        quote = 0;
                }
                else if (*p == '"' || *p == '\'')
                    quote = *p;
                else if (*p == '>')
                {
                    selfClosing = p[-1] == '/';
                    ++p;
                    break;
                }
            }
            if (! selfClosing && ++depth > maxNesting)
                return false;
        }
    }
    return true;
}

bool isSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// ASCII only: JUCE takes more (letters beyond ASCII), which this reading then refuses.
bool isNameChar (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == ':' || c == '.';
}

const char* skipSpace (const char* p)
{
    while (isSpace (*p))
        ++p;
    return p;
}

// Past the terminator, or null when the text ends first.
const char* pastOrNull (const char* p, const char* terminator)
{
    const char* found = std::strstr (p, terminator);
    return found == nullptr ? nullptr : found + std::strlen (terminator);
}

// A strict reading of one document (prolog, one root element, attributes in quotes after white space,
// comments and CDATA in content), refusing everything else. JUCE's parser reads text that passes it as it
// does, without entering its error recovery, so its recursion follows the element depth counted here. The
// number of elements is not bounded: the text's size is.
bool wellFormedWithin (const char* p)
{
    for (;;)
    {
        p = skipSpace (p);
        if (startsWith (p, "<!--"))
            p = pastOrNull (p + 4, "-->");
        else if (startsWith (p, "<?"))
            p = pastOrNull (p + 2, "?>");
        else
            break;
        if (p == nullptr)
            return false;
    }
    if (*p != '<')
        return false;

    int depth = 0;
    for (;;)
    {
        if (*p != '<')
        {
            // Text: only inside the root, and it must end before the text does.
            p = std::strchr (p, '<');
            if (p == nullptr)
                return false;
            continue;
        }
        if (p[1] == '/')
        {
            p += 2;
            if (! isNameChar (*p))
                return false;
            while (isNameChar (*p))
                ++p;
            p = skipSpace (p);
            if (*p++ != '>')
                return false;
            if (--depth == 0)
                return true;
            continue;
        }
        if (depth > 0 && (startsWith (p, "<!--") || startsWith (p, "<![CDATA[")))
        {
            p = startsWith (p, "<!--") ? pastOrNull (p + 4, "-->") : pastOrNull (p + 9, "]]>");
            if (p == nullptr)
                return false;
            continue;
        }

        ++p;
        if (! isNameChar (*p))
            return false;
        while (isNameChar (*p))
            ++p;
        for (;;)
        {
            const char* afterValue = p;
            p = skipSpace (p);
            if (p[0] == '/' && p[1] == '>')
            {
                p += 2;
                if (depth == 0)
                    return true;
                break;
            }
            if (*p == '>')
            {
                ++p;
                if (++depth > maxNesting)
                    return false;
                break;
            }
            if (p == afterValue || ! isNameChar (*p))
                return false;
            while (isNameChar (*p))
                ++p;
            p = skipSpace (p);
            if (*p++ != '=')
                return false;
            p = skipSpace (p);
            const char quote = *p;
            if (quote != '"' && quote != '\'')
                return false;
            p = std::strchr (p + 1, quote);
            if (p == nullptr)
                return false;
            ++p;
        }
    }
}

std::unique_ptr<juce::XmlElement> parseGuarded (const juce::String& text, bool (*structureAllowed) (const char*))
{
    // JUCE's parser takes a declaration only in this letter case; any other fails to parse.
    const char* raw = text.toRawUTF8();
    if (std::strstr (raw, "<!DOCTYPE") != nullptr || std::strstr (raw, "<!ENTITY") != nullptr)
        return nullptr;
    if (! markupAllowed (raw) || ! structureAllowed (raw))
        return nullptr;
    // Parsed from text, the document has no input source: no external entity can be opened.
    juce::XmlDocument document (text);
    return document.getDocumentElement();
}

// Every line end as CR LF, in one pass (JUCE 7's default form already writes them).
juce::String withCrLf (const juce::String& text)
{
    const char* p = text.toRawUTF8();
    juce::MemoryOutputStream out (text.getNumBytesAsUTF8() + 64);
    for (; *p != 0; ++p)
    {
        if (*p == '\r' || *p == '\n')
        {
            out.write ("\r\n", 2);
            if (*p == '\r' && p[1] == '\n')
                ++p;
        }
        else
            out.writeByte (*p);
    }
    return out.toUTF8();
}
} // namespace

bool isReductionLimitId (const juce::String& id)
{
    return id == "grLimit" || id.endsWith ("_grLimit");
}

double toStoredValue (const juce::String& id, double value)
{
    if (! isReductionLimitId (id))
        return value;
    if (value < 0.05)
        return 0.0;
    const double limit = roundToTenth (std::min (std::max (48.1 - value, 0.0), 48.0));
    return roundToTenth (((limit < 24.0 ? 24.0 : 23.9) - limit));
}

double fromStoredValue (double s)
{
    if (s == 0.0)
        return 0.0;
    if (s > 0.0)
        return roundToTenth (s + 24.1);
    return roundToTenth (s + 24.2);
}

juce::String formatValue (double value)
{
    // to_chars ignores every locale; JUCE's String (double, int) follows the global C++ one.
    char text[400]; // room for the largest finite double in fixed notation
    const auto [end, error] =
        std::to_chars (text, text + sizeof (text), value == 0.0 ? 0.0 : value, std::chars_format::fixed, 9);
    if (error != std::errc())
        return {};
    return juce::String (text, (size_t)(end - text));
}

double parseNumber (const juce::String& text)
{
    const auto t = text.trim();
    auto p = t.getCharPointer();
    auto isDigit = [] (juce::juce_wchar c) { return c >= '0' && c <= '9'; };

    if (*p == '+' || *p == '-')
        ++p;
    int digits = 0;
    while (isDigit (*p))
        ++p, ++digits;
    if (*p == '.')
    {
        ++p;
        while (isDigit (*p))
            ++p, ++digits;
    }
    if (digits == 0)
        return std::nan ("");
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        if (! isDigit (*p))
            return std::nan ("");
        while (isDigit (*p))
            ++p;
    }
    if (! p.isEmpty())
        return std::nan ("");

    // from_chars: no locale, and a huge exponent is an error, not an overflow inside JUCE's reader.
    const char* begin = t.toRawUTF8();
    const char* end = begin + t.getNumBytesAsUTF8();
    if (*begin == '+')
        ++begin;
    double value = 0.0;
    const auto [stop, error] = std::from_chars (begin, end, value);
    if (error != std::errc() || stop != end)
        return std::nan ("");
    return value;
}

std::unique_ptr<juce::XmlElement> parseXmlText (const juce::String& text)
{
    return parseGuarded (text, nestingWithin);
}

std::unique_ptr<juce::XmlElement> parseSettingsXml (const juce::String& text)
{
    return parseGuarded (text, wellFormedWithin);
}

std::unique_ptr<juce::XmlElement> parseResetValues (const juce::ValueTree& state)
{
    const auto text = state.getProperty ("ui_presetResetValues").toString();
    if (text.isEmpty() || text.getNumBytesAsUTF8() > (size_t)GraveloxPresetFiles::maxPresetBytes)
        return nullptr;
    auto xml = parseXmlText (text);
    if (xml == nullptr || ! xml->hasTagName ("PresetResetValues"))
        return nullptr;
    return xml;
}

juce::String snapshotText (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& tree)
{
    juce::XmlElement root ("GraveloxPreset");
    root.setAttribute ("version", 1);
    int stored = 0;
    for (const auto& child : tree)
    {
        const auto id = child.getProperty ("id").toString();
        if (id.isEmpty() || isGlobalOption (id) || ! child.hasProperty ("value") ||
            parameters.getParameter (id) == nullptr)
            continue;
        auto* element = root.createNewChildElement ("Parameter");
        element->setAttribute ("id", id);
        element->setAttribute ("value", formatValue (toStoredValue (id, (double)child.getProperty ("value"))));
        ++stored;
    }
    if (stored == 0)
        return {};
    return withCrLf (root.toString());
}

juce::Result writeSnapshot (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& tree,
                            const juce::File& file, bool overwrite)
{
    const auto text = snapshotText (parameters, tree);
    if (text.isEmpty())
        return juce::Result::fail ("No plugin parameters could be saved.");
    if (overwrite && ! file.existsAsFile())
        return juce::Result::fail ("The preset no longer exists.");
    if (! overwrite && file.exists())
        return juce::Result::fail ("A preset with this name already exists.");

    using GraveloxPresetFiles::WriteMode;
    if (! GraveloxPresetFiles::writeText (file, text, overwrite ? WriteMode::replace : WriteMode::createNew))
        return juce::Result::fail ("Could not write the preset file.");
    return juce::Result::ok();
}

double sanitisedSlope (double v, int type)
{
    if (type == 5) // Harmonic Peak: a whole number of harmonics
    {
        if (! std::isfinite (v))
            return 2.0;
        if (v < 1.0)
            return 1.0;
        if (v > 64.0)
            return 64.0;
        return std::round (v);
    }
    const double e = std::isfinite (v) ? std::round (std::min (std::max (v, 1.0 / 6.0), 16.0) * 60.0) / 60.0 : 2.0;
    const double floor = (type == 0 || type == 4) ? 1.0 / 6.0 : 1.0;
    return std::max (e, floor);
}
} // namespace GraveloxPresetStore
