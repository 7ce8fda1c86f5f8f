#pragma once

#include <array>

#ifndef GRAVELOX_MAKER_URL
#define GRAVELOX_MAKER_URL "https://www.torvindal.com"
#endif

/** The about panel's web addresses (all on the maker's site) and its copyright line. */
namespace GraveloxAboutLinks
{
inline constexpr const char* productPage = GRAVELOX_MAKER_URL "/gravelox";
inline constexpr const char* userGuide = GRAVELOX_MAKER_URL "/gravelox/guide";
inline constexpr const char* changelog = GRAVELOX_MAKER_URL "/gravelox/changelog";
inline constexpr const char* website = GRAVELOX_MAKER_URL;
inline constexpr const char* contact = GRAVELOX_MAKER_URL "/support";
inline constexpr const char* about = GRAVELOX_MAKER_URL "/about";
inline constexpr const char* legal = GRAVELOX_MAKER_URL "/legal";

/** In the order of the panel's buttons: Check Updates, User Guide, Changelog, Website, Contact,
    About / Support me, Legal / Software Terms. */
inline constexpr std::array<const char*, 7> all{ productPage, userGuide, changelog, website, contact, about, legal };

inline constexpr const char* copyright = "\xc2\xa9 2026 Torvindal. All rights reserved.";
} // namespace GraveloxAboutLinks
