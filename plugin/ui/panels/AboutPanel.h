#pragma once

#include "ui/GraveloxDesktopLauncher.h"
#include "ui/look/DitheredShadowCache.h"
#include "ui/look/GraveloxMenuBackground.h"
#include "ui/look/GraveloxMenuCloseButton.h"
#include "ui/look/GraveloxMenuScrollbarLookAndFeel.h"
#include "ui/look/GraveloxOptionsActionButton.h"
#include "ui/panels/GraveloxOptionsContent.h"
#include "ui/panels/GraveloxOverlayImageCache.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

/** The about overlay: product and maker marks and names, the version, a statement, the copyright line and
    seven buttons that open the maker's pages through xdg-open. Shares the options overlay's frame and
    painting. Message thread only. */
class AboutPanel : public juce::Component
{
public:
    /** The product mark: five rounded bars in its colour. */
    class GraveloxMark : public juce::Component
    {
    public:
        juce::Colour colour{ juce::Colours::yellow };
        void paint (juce::Graphics& g) override;
    };

    /** The maker mark: two chevrons. */
    class TorvindalMark : public juce::Component
    {
    public:
        void paint (juce::Graphics& g) override;
    };

    /** A label whose text wraps at word boundaries inside its bounds instead of shrinking. */
    class AboutBodyLabel : public juce::Label
    {
    public:
        void paint (juce::Graphics& g) override;
    };

    AboutPanel (juce::Colour background, juce::Colour accent, juce::Font headingFont, juce::Font bodyFont);
    ~AboutPanel() override;

    std::function<void()> onClose; ///< the close button

    /** Brightness of the tint (0.6..1.3); repaints only on a change above 0.001. */
    void setShownBrightness (float brightness);
    float getShownBrightness() const noexcept { return shownBrightness; }
    /** Recolours the accent of the panel, its mark and its buttons. */
    void setAccentColour (juce::Colour accent);

    /** The seven link buttons in the order of their addresses. */
    std::array<GraveloxOptionsActionButton*, 7> getLinkButtons() noexcept;

    /** The overlay's picture cache (installed by the constructor). */
    const GraveloxOverlayImageCache* getImageCache() const noexcept
    {
        return dynamic_cast<const GraveloxOverlayImageCache*> (getCachedComponentImage());
    }

    void alphaChanged() override;
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

    juce::Colour backgroundColour, accentColour;
    GraveloxMenuBackground menuBackground;
    GraveloxSurfaceTexture::DitheredShadowCache topShade;
    juce::Font headingFont, bodyFont;
    juce::String versionText;
    GraveloxMenuScrollbarLookAndFeel scrollbarLookAndFeel;
    juce::Viewport viewport;
    GraveloxOptionsContent content;
    GraveloxMenuCloseButton closeButton;
    juce::Label productNameLabel, installedVersionLabel, versionLabel, makerNameLabel, copyrightLabel;
    AboutBodyLabel taglineLabel, statementLabel;
    GraveloxMark productMark;
    TorvindalMark makerMark;
    GraveloxOptionsActionButton checkUpdatesButton, userGuideButton, changelogButton, websiteButton, contactButton,
        aboutSupportButton, legalButton;
    GraveloxDesktopLauncher launcher; ///< opens the links without a shell and reaps xdg-open

private:
    void addLabel (juce::Label& label, const juce::String& text, bool heading, bool dim);
    void configureButton (GraveloxOptionsActionButton& button, const juce::String& text);

    float shownBrightness = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutPanel)
};
