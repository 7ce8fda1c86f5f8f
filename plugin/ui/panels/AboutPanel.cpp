/*
 * Builds, lays out and draws an overlay of two columns, one for the product and one for its maker,
 * inside a scrolling viewport. The constructor fills the content with labels and link buttons;
 * their final fonts, button styles and positions come from resized(). Background and top layer are
 * left to GraveloxOverlayFrame, which is handed the panel's own members. A new accent goes through
 * resized() again, while a new brightness needs only a repaint.
 */
#include "ui/panels/AboutPanel.h"

#include "ui/panels/GraveloxAboutLinks.h"
#include "ui/panels/GraveloxOverlayFrame.h"

#include <cmath>

// Draws in a design space 48.8 wide and 40 high, scaled by the tighter side and centred. In a 61
// by 40 box k is min(1, 1.25) = 1 and ox is 30.5 - 24.4 = 6.1.
void AboutPanel::GraveloxMark::paint (juce::Graphics& g)
{
    const float w = (float)getWidth();
    const float h = (float)getHeight();
    const float k = std::min (h / 40.0f, w / 48.8f);
    if (k <= 0.0f)
        return;
    const float ox = w / 2.0f - 24.4f * k;
    const float oy = h / 2.0f - 20.0f * k;
    g.setColour (colour);
    // Each row is left offset, top and height. Top plus half the height is 20 in each row (7 + 13,
    // 14 + 6), which centres the bars on one line; the radius 1.55 is half the width 3.1, so the
    // ends are fully round.
    const float bars[5][3] = { { 0, 14, 12 }, { 11, 7, 26 }, { 22, 0, 40 }, { 33, 14, 12 }, { 44, 14, 12 } };
    for (const auto& bar : bars)
        g.fillRoundedRectangle (ox + (0.85f + bar[0]) * k, oy + bar[1] * k, 3.1f * k, bar[2] * k, 1.55f * k);
}

// Fits and centres a 42 by 40 design space. The two chevrons stay apart by a gap that is 3 units
// at the top and 4 at mid height, where the light one ends at 11 and the grey one starts at 15.
void AboutPanel::TorvindalMark::paint (juce::Graphics& g)
{
    const float w = (float)getWidth();
    const float h = (float)getHeight();
    const float k = std::min (h / 40.0f, w / 42.0f);
    if (k <= 0.0f)
        return;
    const float ox = (w - 42.0f * k) / 2.0f;
    const float oy = (h - 40.0f * k) / 2.0f;
    auto shape = [&] (std::initializer_list<juce::Point<float>> points, juce::Colour c)
    {
        juce::Path p;
        bool first = true;
        for (auto pt : points)
        {
            const juce::Point<float> q (ox + pt.x * k, oy + pt.y * k);
            if (first)
                p.startNewSubPath (q);
            else
                p.lineTo (q);
            first = false;
        }
        p.closeSubPath();
        g.setColour (c);
        g.fillPath (p);
    };
    shape ({ { 30, 0 }, { 42, 0 }, { 26, 20 }, { 42, 40 }, { 30, 40 }, { 15, 20 } }, juce::Colour (118, 122, 134));
    shape ({ { 15, 0 }, { 27, 0 }, { 11, 20 }, { 27, 40 }, { 15, 40 }, { 0, 20 } }, juce::Colour (204, 199, 175));
}

// Replaces the label's own drawing. The text is laid out anew at each paint for the current width,
// so no stored layout can go stale; the label's border and justification are ignored.
void AboutPanel::AboutBodyLabel::paint (juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    juce::AttributedString text;
    text.setWordWrap (juce::AttributedString::byWord);
    text.setJustification (juce::Justification::topLeft);
    text.append (getText(), getFont().withHorizontalScale (1.0f), findColour (juce::Label::textColourId));
    juce::TextLayout layout;
    layout.createLayout (text, (float)getWidth());
    layout.draw (g, getLocalBounds().toFloat());
}

AboutPanel::AboutPanel (juce::Colour background, juce::Colour accent, juce::Font heading, juce::Font body)
    : backgroundColour (background)
    , accentColour (accent)
    , headingFont (heading)
    , bodyFont (body)
{
    setOpaque (false);
    setCachedComponentImage (new GraveloxOverlayImageCache (*this, true));
    setWantsKeyboardFocus (true);
    scrollbarLookAndFeel.accentColour = accentColour;
    scrollbarLookAndFeel.backgroundColour = backgroundColour;

    viewport.setScrollBarsShown (true, false);
    viewport.setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::never);
    viewport.getVerticalScrollBar().setLookAndFeel (&scrollbarLookAndFeel);
    viewport.getVerticalScrollBar().setAutoHide (true);
    // False because the content is a member of this panel: the viewport must not delete it.
    viewport.setViewedComponent (&content, false);
    addAndMakeVisible (viewport);

    closeButton.accentColour = accentColour;
    closeButton.glyphColour = juce::Colour (204, 199, 175);
    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);

    productMark.setInterceptsMouseClicks (false, false);
    makerMark.setInterceptsMouseClicks (false, false);
    content.addAndMakeVisible (productMark);
    content.addAndMakeVisible (makerMark);

    versionText = "0.9.0";
    if (versionText == "0.9.0")
        versionText << " (Beta)";

    addLabel (productNameLabel, "GRAVELOX", true, false);
    productMark.colour = accentColour;
    addLabel (taglineLabel, "Dynamics Compressor", false, false);
    addLabel (installedVersionLabel, "INSTALLED VERSION", false, true);
    addLabel (versionLabel, versionText, true, false);
    versionLabel.getProperties().set ("graveloxTracking", 0.04);
    addLabel (makerNameLabel, "TORVINDAL", true, false);
    addLabel (statementLabel, "Independent audio software. Free to use, supported by donations.", false, false);
    // The line contains a two-byte UTF-8 character, so the encoding is stated; the plain char
    // constructor of juce::String expects ASCII.
    addLabel (copyrightLabel, juce::String (juce::CharPointer_UTF8 (GraveloxAboutLinks::copyright)), false, true);
    copyrightLabel.getProperties().set ("graveloxTracking", 0.04);

    struct Link
    {
        GraveloxOptionsActionButton& button;
        const char* text;
        const char* tooltip;
    };
    // Row i opens entry i of GraveloxAboutLinks::all, so both lists must keep the same order: row
    // 3, Website, takes the fourth address. The count 7 in the loop below has to change along with
    // them.
    const Link links[] = {
        { checkUpdatesButton, "Check Updates", "Gravelox downloads and release availability." },
        { userGuideButton, "User Guide", "Gravelox documentation and control reference." },
        { changelogButton, "Changelog", "Gravelox version history and release notes." },
        { websiteButton, "Website", "Torvindal website." },
        { contactButton, "Contact", "Contact Torvindal support." },
        { aboutSupportButton, "About / Support me", "About Torvindal and optional support." },
        { legalButton, "Legal / Software Terms", "Torvindal software license and terms." },
    };
    for (size_t i = 0; i < 7; ++i)
    {
        configureButton (links[i].button, links[i].text);
        links[i].button.setTooltip (links[i].tooltip);
        const juce::String address (juce::CharPointer_UTF8 (GraveloxAboutLinks::all[i]));
        // The result is ignored: a page that cannot be opened leaves the panel as it is.
        links[i].button.onClick = [this, address] { launcher.open (address); };
    }
}

// Undoes the borrowed pointers while all members still exist. The content is declared after the
// viewport and so is destroyed before it.
AboutPanel::~AboutPanel()
{
    viewport.getVerticalScrollBar().setLookAndFeel (nullptr);
    viewport.setViewedComponent (nullptr, false);
}

std::array<GraveloxOptionsActionButton*, 7> AboutPanel::getLinkButtons() noexcept
{
    return { &checkUpdatesButton, &userGuideButton,    &changelogButton, &websiteButton,
             &contactButton,      &aboutSupportButton, &legalButton };
}

// Sets what does not depend on the panel's size; the font height is provisional until resized()
// replaces it. With both flags true, heading decides the colour and dim has no effect.
void AboutPanel::addLabel (juce::Label& label, const juce::String& text, bool heading, bool dim)
{
    label.setText (text, juce::dontSendNotification);
    label.getProperties().set ("graveloxNoTextShadow", true);
    label.setFont (heading ? headingFont : bodyFont);
    label.setColour (juce::Label::textColourId, heading ? juce::Colour (207, 202, 187)
                                                : dim   ? juce::Colour (157, 161, 161)
                                                        : juce::Colour (181, 182, 177));
    label.setJustificationType (juce::Justification::centredLeft);
    label.setInterceptsMouseClicks (false, false);
    content.addAndMakeVisible (label);
}

void AboutPanel::configureButton (GraveloxOptionsActionButton& button, const juce::String& text)
{
    button.tracking = 0.04f;
    button.dimIdleFace = true;
    button.setButtonText (text);
    button.setMouseCursor (juce::MouseCursor::NormalCursor);
    content.addAndMakeVisible (button);
}

// The difference is taken against the last accepted value, so slow drifts are not lost: from 1.0,
// a call with 1.0008 is dropped, but a following 1.0016 is stored.
void AboutPanel::setShownBrightness (float brightness)
{
    if (std::abs (brightness - shownBrightness) <= 0.001f)
        return;
    shownBrightness = brightness;
    repaint();
}

// The scrollbar, close button and mark hold their own copies of the accent. The link buttons
// receive theirs in resized(), which is why it runs here although the size is unchanged.
void AboutPanel::setAccentColour (juce::Colour accent)
{
    if (accent == accentColour)
        return;
    accentColour = accent;
    scrollbarLookAndFeel.accentColour = accent;
    closeButton.accentColour = accent;
    productMark.colour = accent;
    resized();
    repaint();
}

// Fonts are derived from headingFont and bodyFont on each call, so repeated resizing does not
// compound the scale. The frame is applied first because the content height at the end reads the
// viewport's height.
void AboutPanel::resized()
{
    const auto f = GraveloxOverlayFrame::forSize (getWidth(), getHeight());
    f.apply (viewport, closeButton, content);
    const float s = f.s;

    productNameLabel.setFont (
        headingFont.withHeight (24.0f * s).withHorizontalScale (1.0f).withExtraKerningFactor (0.075f));
    makerNameLabel.setFont (
        headingFont.withHeight (24.0f * s).withHorizontalScale (1.0f).withExtraKerningFactor (0.075f));
    versionLabel.setFont (headingFont.withHeight (28.0f * s));
    installedVersionLabel.setFont (headingFont.withHeight (14.5f * s).withExtraKerningFactor (0.105f));
    taglineLabel.setFont (bodyFont.withHeight (18.0f * s).withHorizontalScale (1.0f));
    statementLabel.setFont (bodyFont.withHeight (18.0f * s).withHorizontalScale (1.0f));
    copyrightLabel.setFont (bodyFont.withHeight (14.5f * s).withHorizontalScale (1.0f));
    for (juce::Label* l : { (juce::Label*)&productNameLabel, (juce::Label*)&installedVersionLabel,
                            (juce::Label*)&versionLabel, (juce::Label*)&makerNameLabel, (juce::Label*)&copyrightLabel,
                            (juce::Label*)&taglineLabel, (juce::Label*)&statementLabel })
        l->setBorderSize ({});

    for (auto* b : getLinkButtons())
        b->setGraveloxStyle (accentColour, backgroundColour.brighter (0.015f), juce::Colour (204, 199, 175),
                             headingFont.withHeight (18.0f * s));

    const int x0 = f.x0, x1 = f.x1, w = f.controlWidth;
    // The mark widths go with the heights used below. For the product mark 17 * 48.8 / 40 = 20.74,
    // the exact design ratio; for the maker mark 15.5 * 42 / 40 = 16.275, so with 16.5 the height
    // sets its scale.
    const int pm = f.r (20.74), nameGap = f.r (10.5), mm = f.r (16.5);

    productNameLabel.setBounds (x0 + pm + nameGap, f.r (11), w - pm - nameGap, f.r (28));
    const int productMarkHeight = f.r (17);
    // Centres the mark on the middle of the name, then lifts it by 0.8 * s. With s = 1, a name at
    // 11 of height 28 and a mark 17 high give 11 + 14 - 8.5 - 0.8 = 15.7, rounded to 16.
    productMark.setBounds (x0,
                           (int)std::lround (productNameLabel.getY() + productNameLabel.getHeight() / 2.0 -
                                             productMarkHeight / 2.0 - 0.8 * s),
                           pm, productMarkHeight);
    taglineLabel.setBounds (x0, f.r (42), w, f.r (26));
    installedVersionLabel.setBounds (x0, f.r (72), w, f.r (18));
    versionLabel.setBounds (x0, f.r (85), w, f.r (38));
    checkUpdatesButton.setBounds (x0, f.r (213), w, f.r (32));
    userGuideButton.setBounds (x0, f.r (248), w, f.r (32));
    changelogButton.setBounds (x0, f.r (283), w, f.r (32));

    makerNameLabel.setBounds (x1 + nameGap + mm, f.r (11), w - nameGap - mm, f.r (28));
    const int makerMarkHeight = f.r (15.5);
    makerMark.setBounds (
        x1,
        (int)std::lround (makerNameLabel.getY() + makerNameLabel.getHeight() / 2.0 - makerMarkHeight / 2.0 - 0.8 * s),
        mm, makerMarkHeight);
    statementLabel.setBounds (x1, f.r (42), w, f.r (42));
    copyrightLabel.setBounds (x1, f.r (85), w, f.r (38));
    websiteButton.setBounds (x1, f.r (178), w, f.r (32));
    contactButton.setBounds (x1, f.r (213), w, f.r (32));
    aboutSupportButton.setBounds (x1, f.r (248), w, f.r (32));
    legalButton.setBounds (x1, f.r (283), w, f.r (32));

    GraveloxOverlayFrame::placeDivider (content, (float)(f.column + f.gap / 2), (float)f.r (12),
                                        (float)(legalButton.getBottom() + f.r (6)));
    // At least as tall as the viewport, so short content still fills it and only taller content
    // scrolls. Needs the last button to be placed already.
    content.setSize (f.contentWidth, std::max (viewport.getHeight(), legalButton.getBottom() + f.r (17)));
}

void AboutPanel::alphaChanged()
{
    GraveloxOverlayFrame::alphaChanged (*this);
}

void AboutPanel::paint (juce::Graphics& g)
{
    GraveloxOverlayFrame::paintBackground (g, menuBackground, *this, viewport, content, closeButton, backgroundColour);
}

// JUCE calls this after the children are drawn, so the result lies over labels and buttons too.
// The brightness enters the drawing only here.
void AboutPanel::paintOverChildren (juce::Graphics& g)
{
    GraveloxOverlayFrame::paintOver (g, topShade, *this, shownBrightness);
}
