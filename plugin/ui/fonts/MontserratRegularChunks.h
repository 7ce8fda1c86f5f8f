#pragma once

/** Montserrat Regular as base64 text, 12,000 bytes per chunk; the definition is generated at build time
    from MontserratRegular.ttf. */
namespace GraveloxFontChunks
{
extern const char* const montserratRegular[];
extern const int montserratRegularCount;

/** Size of the decoded font file in bytes. */
inline constexpr size_t montserratRegularSize = 330948;
} // namespace GraveloxFontChunks
