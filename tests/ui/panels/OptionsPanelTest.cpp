/*
 * Tests a settings panel from both directions: user actions that must report through its hooks,
 * and show operations that fill the controls without reporting. A fixture turns the main hooks
 * into short strings in one list, so the number, order and content of the calls can be compared.
 * The rest covers layout against formulas and fixed figures, the two popup lists, help lookup, and
 * painting checked by pixel. Slider and triggerClick notifications may be posted, so tests that
 * rely on them run the message loop before reading the list.
 */
#include "ui/panels/OptionsPanel.h"
#include "support/MouseEvents.h"
#include "support/RenderHarness.h"
#include "ui/fonts/GraveloxFonts.h"
#include "ui/look/GraveloxRounding.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
juce::Font regular()
{
    return juce::Font (GraveloxFonts::getMontserratRegular());
}

// The look is declared before the panel because the panel's constructor is given it and members
// are built in order of declaration.
struct Fixture
{
    explicit Fixture (int width = 940, int height = -1)
        : panel (juce::Colour (20, 21, 25), juce::Colour (210, 153, 14), regular(), regular(), look)
    {
        const int top = juce::roundToInt (0.048 * width);
        // Without a height the panel takes what is left below its top: at 940 that is 406 - 45 =
        // 361. A height that is not positive means "derive it", and the result is never below 1.
        const int h = height > 0 ? height : std::max (1, juce::roundToInt (0.432 * width) - top);
        panel.setBounds (0, top, width, h);
        // The hooks are set after setBounds, so a report made during the first layout would not
        // appear in the list.
        panel.onGraphicsChanged = [this] (GraveloxGraphicsSettings r, bool all)
        {
            calls.push_back ("graphics " + juce::String (all ? "all" : "one"));
            lastRecord = r;
        };
        panel.onGraphicsSetAsDefault = [this] (GraveloxGraphicsSettings r)
        {
            calls.push_back ("graphicsDefault");
            lastRecord = r;
        };
        panel.onQualityChanged = [this] (int q, bool all)
        { calls.push_back ("quality " + juce::String (q) + (all ? " all" : " one")); };
        panel.onQualitySetAsDefault = [this] (int q) { calls.push_back ("qualityDefault " + juce::String (q)); };
        panel.onFilterPhaseChanged = [this] (int p) { calls.push_back ("phase " + juce::String (p)); };
        // One decimal is written, so a randomness of 40 is recorded as "randomness 40.0".
        panel.onRandomnessChanged = [this] (float v) { calls.push_back ("randomness " + juce::String (v, 1)); };
        panel.onAutoGainAtStartupChanged = [this] (bool on) { calls.push_back (on ? "autogain on" : "autogain off"); };
        panel.onClose = [this] { calls.push_back ("close"); };
    }

    CustomLookAndFeel look;
    OptionsPanel panel;
    std::vector<juce::String> calls;
    GraveloxGraphicsSettings lastRecord;
};

// Each case acts on a fresh panel and expects one call. The "qualitySame" case picks the entry
// that is already in force, and that still reports.
TEST (OptionsPanel, EachControlFiresItsHookOnceWithItsRecord)
{
    struct Case
    {
        const char* name;
        std::function<void (OptionsPanel&)> act;
        const char* expected;
    };
    const std::vector<Case> cases = {
        { "brightness", [] (OptionsPanel& p) { p.brightnessSlider.setValue (80.0); }, "graphics one" },
        { "contrast", [] (OptionsPanel& p) { p.contrastSlider.setValue (120.0); }, "graphics one" },
        { "frameRate", [] (OptionsPanel& p) { p.frameRateSlider.setValue (90.0); }, "graphics one" },
        { "autoFps", [] (OptionsPanel& p) { p.autoFpsSwitch.triggerClick(); }, "graphics one" },
        { "showValues", [] (OptionsPanel& p) { p.showValuesPopup.getOptionButton (2).onClick(); }, "graphics one" },
        { "graphicsDefault", [] (OptionsPanel& p) { p.graphicsDefaultButton.onClick(); }, "graphicsDefault" },
        { "graphicsAll", [] (OptionsPanel& p) { p.graphicsApplyAllButton.onClick(); }, "graphics all" },
        { "qualitySame", [] (OptionsPanel& p) { p.qualityPopup.entries[1].onClick(); }, "quality 1 one" },
        { "qualityUltra", [] (OptionsPanel& p) { p.qualityPopup.entries[3].onClick(); }, "quality 3 one" },
        { "linear", [] (OptionsPanel& p) { p.linearPhaseButton.onClick(); }, "phase 0" },
        { "minimum", [] (OptionsPanel& p) { p.minimumPhaseButton.onClick(); }, "phase 1" },
        { "randomness", [] (OptionsPanel& p) { p.randomnessSlider.setValue (40.0); }, "randomness 40.0" },
        { "autoGainOff", [] (OptionsPanel& p) { p.autoGainOffButton.onClick(); }, "autogain off" },
        { "autoGainOn", [] (OptionsPanel& p) { p.autoGainOnButton.onClick(); }, "autogain on" },
        { "processingDefault", [] (OptionsPanel& p) { p.processingDefaultButton.onClick(); }, "qualityDefault 1" },
        { "processingAll", [] (OptionsPanel& p) { p.processingApplyAllButton.onClick(); }, "quality 1 all" },
        { "close", [] (OptionsPanel& p) { p.closeButton.onClick(); }, "close" },
    };
    for (const auto& c : cases)
    {
        Fixture f;
        // The shown values differ from those the cases set, 90 percent against 80 for the
        // brightness for example. A slider sends no notification when it is given the value it
        // already has, so equal values would make a case fail.
        GraveloxGraphicsSettings shown;
        shown.brightness = 0.9f;
        shown.contrast = 1.1f;
        shown.automaticFps = false;
        shown.manualFps = 75;
        shown.knobValuesMode = 1;
        f.panel.showGraphics (shown);
        c.act (f.panel);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10); // triggerClick is posted
        // This also catches a control that reports twice, once directly and once through a posted
        // message.
        ASSERT_EQ (f.calls.size(), 1u) << c.name;
        EXPECT_EQ (f.calls[0], c.expected) << c.name;
        if (f.calls[0].startsWith ("graphics"))
        {
            // The record carries an editor size next to the settings. The height of 416 is not the
            // panel's own, which is 361 here.
            EXPECT_EQ (f.lastRecord.editorWidth, 940);
            EXPECT_EQ (f.lastRecord.editorHeight, 416);
        }
    }

    Fixture f;
    f.panel.brightnessSlider.setValue (80.0);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10); // slider notifications are posted
    // Sliders work in percent and the record in fractions, so 80 is reported as 0.8.
    EXPECT_FLOAT_EQ (f.lastRecord.brightness, 0.8f);
    f.panel.showValuesPopup.getOptionButton (2).onClick();
    // Calling onClick runs the handler at once, so the record, the caption and the selection marks
    // can be read without the message loop.
    EXPECT_EQ (f.lastRecord.knobValuesMode, 2);
    EXPECT_EQ (f.panel.showValuesButton.getButtonText(), "Never");
    f.panel.qualityPopup.entries[3].onClick();
    EXPECT_EQ (f.panel.qualityButton.getButtonText(), "Ultra");
    EXPECT_TRUE (f.panel.qualityPopup.entries[3].selected);
    EXPECT_FALSE (f.panel.qualityPopup.entries[1].selected);
}

// Most values lie outside their ranges on purpose, and the panel is expected to move them to the
// nearest valid one: mode 7 becomes 2, quality 9 becomes 3, phase 5 becomes 1 and randomness 130
// becomes 100.
TEST (OptionsPanel, ShowOperationsNeverFireAHook)
{
    Fixture f;
    GraveloxGraphicsSettings s;
    s.brightness = 1.2f;
    s.contrast = 0.7f;
    s.automaticFps = true;
    s.manualFps = 60;
    s.knobValuesMode = 7;
    f.panel.setDetectedMonitorFps (240);
    f.panel.showGraphics (s);
    f.panel.showQuality (9);
    f.panel.showProcessing (5, 130.0f);
    f.panel.showAutoGainAtStartup (false);
    // With automatic rate on, a newly detected rate moves the slider, which therefore ends at 120
    // and not at the stored 60 or the earlier 240.
    f.panel.setDetectedMonitorFps (120);
    f.panel.setBrightnessOffset (0.05f);
    EXPECT_TRUE (f.calls.empty());

    EXPECT_DOUBLE_EQ (f.panel.brightnessSlider.getValue(), 120.0);
    EXPECT_EQ (f.panel.getKnobValuesMode(), 2);
    EXPECT_EQ (f.panel.showValuesButton.getButtonText(), "Never");
    EXPECT_EQ (f.panel.getQuality(), 3);
    EXPECT_TRUE (f.panel.minimumPhaseButton.selected);
    EXPECT_FALSE (f.panel.linearPhaseButton.selected);
    EXPECT_DOUBLE_EQ (f.panel.randomnessSlider.getValue(), 100.0);
    EXPECT_TRUE (f.panel.autoGainOffButton.selected);
    EXPECT_FALSE (f.panel.autoGainOnButton.selected);
    EXPECT_DOUBLE_EQ (f.panel.frameRateSlider.getValue(), 120.0);
    EXPECT_FALSE (f.panel.frameRateSlider.isEnabled());
    // The offset is added to the shown brightness, 1.2 + 0.05, while the slider stays at 120.
    EXPECT_FLOAT_EQ (f.panel.getShownBrightness(), 1.25f);

    // within 0.05 the randomness slider stays untouched
    f.panel.randomnessSlider.setValue (50.0, juce::dontSendNotification);
    // The difference of 0.04 is small enough to be ignored, so a value that comes back slightly
    // changed does not disturb the slider.
    f.panel.showProcessing (0, 50.04f);
    EXPECT_DOUBLE_EQ (f.panel.randomnessSlider.getValue(), 50.0);
    EXPECT_TRUE (f.calls.empty());
}

// Turning Auto on moves the slider to the detected rate, and turning it off keeps that value as
// far as the normal range allows. For 1200 the stored rate is 1000, the range grows to 1000 to
// hold it, and turning Auto off brings the top back to 360 and the value down with it. A stored 0
// means that no rate is known, and the slider keeps its 144.
TEST (OptionsPanel, AutomaticRateWithDetectedRates)
{
    struct Case
    {
        int detected;
        int stored;      // detectedMonitorFps after clamping
        double top;      // slider range top with Auto on
        double valueOn;  // slider value with Auto on (starting from 144)
        double valueOff; // after turning Auto off again
    };
    for (auto c : { Case{ 0, 0, 360, 144, 144 }, Case{ 29, 30, 360, 30, 30 }, Case{ 240, 240, 360, 240, 240 },
                    Case{ 1200, 1000, 1000, 1000, 360 }, Case{ -5, 0, 360, 144, 144 } })
    {
        Fixture f;
        GraveloxGraphicsSettings s;
        s.automaticFps = false;
        s.manualFps = 144;
        f.panel.showGraphics (s);
        f.panel.setDetectedMonitorFps (c.detected);
        EXPECT_EQ (f.panel.getDetectedMonitorFps(), c.stored) << c.detected;

        // The state is set silently and the handler is called by hand, so each switch gives one
        // call at a known moment.
        f.panel.autoFpsSwitch.setToggleState (true, juce::dontSendNotification);
        f.panel.autoFpsSwitch.onClick();
        EXPECT_DOUBLE_EQ (f.panel.frameRateSlider.getMaximum(), c.top) << c.detected;
        EXPECT_DOUBLE_EQ (f.panel.frameRateSlider.getValue(), c.valueOn) << c.detected;
        EXPECT_EQ (f.lastRecord.manualFps, (int)c.valueOn);
        EXPECT_TRUE (f.lastRecord.automaticFps);

        f.panel.autoFpsSwitch.setToggleState (false, juce::dontSendNotification);
        f.panel.autoFpsSwitch.onClick();
        EXPECT_DOUBLE_EQ (f.panel.frameRateSlider.getMaximum(), 360.0);
        EXPECT_DOUBLE_EQ (f.panel.frameRateSlider.getValue(), c.valueOff) << c.detected;
        EXPECT_EQ (f.lastRecord.manualFps, (int)c.valueOff);
        EXPECT_TRUE (f.panel.frameRateSlider.isEnabled());
        // One call for on and one for off: changing the slider's range and value in between must
        // not report by itself.
        EXPECT_EQ (f.calls.size(), 2u);
    }
}

// At 940 the scale is 1, so the figures can be followed directly. The content is 940 - 2 * 28 - 12
// = 872 wide, each column is (872 - 44) / 2 = 414, and the controls inside are 414 - 18 = 396. The
// second column starts at 414 + 44 + 9 = 467.
TEST (OptionsPanel, LayoutAtTheDesignWidth)
{
    Fixture f (940);
    auto& p = f.panel;
    EXPECT_EQ (p.viewport.getBounds(), juce::Rectangle<int> (28, 8, 907, p.getHeight() - 16));
    EXPECT_EQ (p.closeButton.getBounds(), juce::Rectangle<int> (901, 3, 28, 28));
    EXPECT_EQ (p.content.getWidth(), 872);
    EXPECT_EQ (p.showValuesButton.getBounds(), juce::Rectangle<int> (9, 49, 396, 32));
    EXPECT_EQ (p.qualityButton.getBounds(), juce::Rectangle<int> (467, 50, 396, 32));
    EXPECT_FLOAT_EQ (p.content.dividerX, 436.0f);
    EXPECT_EQ (p.graphicsDefaultButton.getY(), 275);
    EXPECT_EQ (p.graphicsApplyAllButton.getY(), 309);
    // The content is at least as high as the viewport. Here the viewport has 361 - 16 = 345, one
    // more than the 344 the controls need.
    EXPECT_EQ (p.content.getHeight(), std::max (344, p.viewport.getHeight()));
    EXPECT_EQ (p.autoFpsSwitch.getBounds(), juce::Rectangle<int> (9 + 396 - 41, 208 + (24 - 21) / 2, 41, 21));
}

TEST (OptionsPanel, LayoutFollowsTheFormulasWithHalvesToEven)
{
    // 1880: s = 2; 2820: s = 3 puts 41.36 s, 21.15 s and many others off halves but 10.5-type values on them;
    // 752: s = 0.8; 500: the smallest window.
    for (int width : { 500, 752, 1000, 1880, 2820 })
    {
        Fixture f (width);
        auto& p = f.panel;
        const double s = width / 940.0;
        // Each length is scaled and rounded by itself, and positions are sums of rounded parts.
        // Rounding a finished sum can differ by a pixel, so the order of these steps is part of
        // the layout.
        auto r = [&] (double k) { return GraveloxRounding::nearestEven (k * s); };
        const int m = r (28), A = std::max (width - 2 * m - r (12), r (250)), g = r (44), c = (A - g) / 2;
        const int x0 = r (9), x1 = c + g + r (9), w = std::max (c - 2 * r (9), r (140));
        // Integer division may drop a pixel. The right button of a pair takes what remains of w,
        // so the pair still ends flush with the column.
        const int half = (w - r (4)) / 2;
        EXPECT_EQ (p.contrastSlider.getBounds(), juce::Rectangle<int> (x0, r (158), w, r (27))) << width;
        EXPECT_EQ (p.minimumPhaseButton.getBounds(),
                   juce::Rectangle<int> (x1 + half + r (4), r (117), w - half - r (4), r (32)))
            << width;
        EXPECT_EQ (p.autoGainOffButton.getBounds(), juce::Rectangle<int> (x1, r (237), half, r (27))) << width;
        // At width 500 this is 18 - (2 + 14) = 2, while 5 * s rounded in one step would give 3.
        const int q = std::max (1, r (34) - (r (3) + r (26)));
        const int d = r (243) - r (237);
        EXPECT_EQ (p.graphicsDefaultButton.getY(), r (237) + r (27) + d + q) << width;
        EXPECT_EQ (p.processingApplyAllButton.getY(), r (237) + r (27) + d + q + r (32) + r (2)) << width;
        EXPECT_EQ (p.autoFpsSwitch.getBounds(),
                   juce::Rectangle<int> (x0 + w - r (41.36), r (208) + (r (24) - r (21.15)) / 2, r (41.36), r (21.15)))
            << width;
        // The scale handed to the look is not allowed below 0.5. The smallest width here gives
        // 0.532, so the limit is not reached.
        EXPECT_FLOAT_EQ (p.optionsLookAndFeel.uiScale, std::max (0.5f, (float)s));
        EXPECT_EQ (p.closeButton.getBounds().getX(),
                   width - std::max (3, r (5)) - std::max (5, r (10)) - std::max (2, r (4)) - m + r (8));
    }
}

// A list covers the whole panel and its rows are placed inside it, so a press beside the rows
// reaches the list. The listOpen flag of each button must follow its list, also when the other
// list is opened.
TEST (OptionsPanel, ListsCoverThePanelOneAtATimeAndFollowAResize)
{
    Fixture f (940, 140); // short panel: the quality list opens upwards
    auto& p = f.panel;
    p.qualityButton.onClick();
    ASSERT_TRUE (p.qualityPopup.isVisible());
    EXPECT_TRUE (p.qualityButton.listOpen);
    EXPECT_EQ (p.qualityPopup.getBounds(), p.getLocalBounds());
    for (auto& e : p.qualityPopup.entries)
    {
        EXPECT_GE (e.getY(), 0);
        EXPECT_LE (e.getBottom(), p.getHeight());
    }
    // the close button stays in front of the open list
    EXPECT_GT (p.getIndexOfChildComponent (&p.closeButton), p.getIndexOfChildComponent (&p.qualityPopup));

    p.showValuesButton.onClick();
    EXPECT_FALSE (p.qualityPopup.isVisible());
    EXPECT_FALSE (p.qualityButton.listOpen);
    EXPECT_TRUE (p.showValuesPopup.isVisible());
    EXPECT_TRUE (p.showValuesButton.listOpen);

    // a resize places the open list again under its button
    p.setSize (1880, 300);
    // The button lives in the scrolled content and the list in the panel, so the button's bounds
    // have to be converted before the two can be compared.
    const auto anchor = p.getLocalArea (&p.content, p.showValuesButton.getBounds());
    EXPECT_EQ (p.showValuesPopup.getBounds(), p.getLocalBounds());
    EXPECT_GE (p.showValuesPopup.getOptionButton (0).getX(), anchor.getX());
    EXPECT_LE (p.showValuesPopup.getOptionButton (0).getRight(), anchor.getRight());
    EXPECT_TRUE (p.showValuesPopup.isVisible());

    // A second click on the same button closes its list again.
    p.showValuesButton.onClick();
    EXPECT_FALSE (p.showValuesPopup.isVisible());

    // setVisible does nothing when the state is unchanged, so the panel is shown first to make the
    // later hiding a real change. Hiding the panel must close an open list, or it would still be
    // open at the next showing.
    p.setVisible (true);
    p.qualityButton.onClick();
    p.setVisible (false);
    EXPECT_FALSE (p.qualityPopup.isVisible());
}

// The pointer is often over an inner part, such as the label inside a slider, which has no help of
// its own. The search goes from there to its parents until one has a text. It returns false for
// null, for the caption and for the panel itself.
TEST (OptionsPanel, HelpWalksUpTheParents)
{
    Fixture f;
    auto& p = f.panel;
    juce::String title, text;
    juce::Component* textBox = nullptr;
    for (auto* child : p.brightnessSlider.getChildren())
        if (dynamic_cast<juce::Label*> (child) != nullptr)
            textBox = child;
    // A slider shows its value in a Label child. If none were found, the lookup below would be
    // asked about a null pointer and fail for the wrong reason.
    ASSERT_NE (textBox, nullptr);
    EXPECT_TRUE (p.getHelpForComponent (textBox, title, text));
    EXPECT_EQ (title, "GUI Brightness");
    EXPECT_TRUE (text.contains ("\nTip: Lower the brightness"));
    EXPECT_TRUE (p.getHelpForComponent (&p.qualityPopup.entries[2], title, text));
    EXPECT_EQ (title, "Quality");
    // The tip follows a line break in the text, so a text without one has no tip.
    EXPECT_FALSE (text.contains ("\n"));
    EXPECT_FALSE (p.getHelpForComponent (&p.graphicsCaption, title, text));
    EXPECT_FALSE (p.getHelpForComponent (nullptr, title, text));
    EXPECT_FALSE (p.getHelpForComponent (&p, title, text));
}

TEST (OptionsPanel, TopShadeTintAndDivider)
{
    Fixture f;
    auto& p = f.panel;
    // the top shade alone, over a white panel-sized image: alpha falls from 0.085 in steps of 8/255
    const auto shade = GraveloxTest::renderPaint (
        p.getWidth(), p.getHeight(), 1.0f,
        [&] (juce::Graphics& g)
        { p.topShade.paint (g, p.getLocalBounds().toFloat(), (float)p.getHeight(), 0.085f, 1.0f); });
    const int topAlpha = shade.pixel (10, 0).getAlpha();
    EXPECT_NEAR (topAlpha, 0.085 * 255, 8.0);
    // The strength of 0.085 is 21.7 out of 255, and the steps are 8 apart, so the first row can be
    // 16 or 24 and not 21.7 itself.
    EXPECT_EQ (topAlpha % 8, 0);
    EXPECT_EQ (shade.pixel (10, p.getHeight() - 1).getAlpha(), 0);

    const auto base = GraveloxTest::renderComponent (p, 1.0f);
    for (float b : { 0.6f, 1.3f })
    {
        GraveloxGraphicsSettings s;
        s.brightness = b;
        p.showGraphics (s);
        EXPECT_FLOAT_EQ (p.getShownBrightness(), b);
        const auto img = GraveloxTest::renderComponent (p, 1.0f);
        // Below 1 the tint darkens by the factor itself. Above 1 it mixes in white at 0.3 of the
        // excess, so 1.3 gives a share of 0.09: a green of 21 would become 21 + 234 * 0.09, about
        // 42.
        const auto before = base.at (450.0f, 200.0f), after = img.at (450.0f, 200.0f);
        if (b < 1.0f)
            EXPECT_NEAR (after.getGreen(), before.getGreen() * b, 1.5);
        else
            EXPECT_NEAR (after.getGreen(), before.getGreen() + (255 - before.getGreen()) * 0.3 * (b - 1.0f), 1.5);
    }

    // divider strips: a dark strip left of dividerX, a light one right of it
    GraveloxOptionsContent card;
    card.setSize (100, 200);
    card.dividerX = 50.0f;
    card.dividerTop = 0.0f;
    card.dividerBottom = 200.0f;
    card.unit = 2.0f;
    for (float scale : { 1.0f, 2.0f })
    {
        const auto img = GraveloxTest::renderPaint (100, 200, scale, [&] (juce::Graphics& g) { card.paint (g); });
        // The points lie inside the two strips on either side of dividerX = 50, and x = 20 below
        // is well away from both.
        const auto dark = img.at (49.2f, 100.0f), light = img.at (52.2f, 100.0f);
        EXPECT_EQ (dark.getRed(), 0);
        EXPECT_NEAR (dark.getFloatAlpha(), 0.32f, 0.03f);
        EXPECT_EQ (light.getRed(), 255);
        EXPECT_NEAR (light.getFloatAlpha(), 0.12f, 0.03f);
        EXPECT_EQ (img.at (20.0f, 100.0f).getAlpha(), 0);
        // The strips fade out towards their ends, so at y = 0.5 there is almost nothing to see.
        EXPECT_LT (img.at (49.2f, 0.5f).getAlpha(), 10);
    }
    // With top and bottom both at 0 the divider has no height, and nothing at all is painted.
    card.dividerBottom = 0.0f;
    EXPECT_TRUE (
        GraveloxTest::renderPaint (100, 200, 1.0f, [&] (juce::Graphics& g) { card.paint (g); }).ink().isEmpty());

    GraveloxGraphicsSettings neutral;
    // The loop above left the brightness at 1.3, so it goes back to 1 before the pictures are
    // saved. They show the quality list open.
    neutral.brightness = 1.0f;
    p.showGraphics (neutral);
    p.qualityButton.onClick();
    GraveloxTest::renderComponent (p, 1.0f).save ("options-panel-940-x1");
    GraveloxTest::renderComponent (p, 2.0f).save ("options-panel-940-x2");
}
} // namespace

namespace
{
// Returns the first Label among the slider's children, or null if it has none. The slider keeps
// ownership.
juce::Component* textBoxOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (dynamic_cast<juce::Label*> (child) != nullptr)
            return child;
    return nullptr;
}

// The box is 76 by 25 at width 940 and follows the width alone, as the height is passed on
// unchanged.
TEST (OptionsPanel, SliderTextBoxesFollowTheRoundedSize)
{
    Fixture f (940);
    auto& p = f.panel;
    EXPECT_EQ (p.contrastSlider.getTextBoxWidth(), 76);
    EXPECT_EQ (p.contrastSlider.getTextBoxHeight(), 25);

    p.setSize (500, p.getHeight()); // 76 x 500 / 940 = 40.4, 25 x 500 / 940 = 13.3
    EXPECT_EQ (p.contrastSlider.getTextBoxWidth(), 40);
    EXPECT_EQ (p.contrastSlider.getTextBoxHeight(), 13);

    p.setSize (1880, p.getHeight());
    EXPECT_EQ (p.contrastSlider.getTextBoxWidth(), 152);
    EXPECT_EQ (p.contrastSlider.getTextBoxHeight(), 50);
    // The label is looked up after the resizes, so the check is about the one in place at the end.
    EXPECT_NE (textBoxOf (p.contrastSlider), nullptr);
}
} // namespace

namespace
{
// Two rules are tested together: filling the panel reports nothing, even through posted messages,
// and the silence ends with the show call. If it lasted longer, the user's next edit would be
// lost.
TEST (OptionsPanel, FillingSilencesOnlyTheShowOperationsAndButtonsFireRegardless)
{
    struct Case
    {
        const char* name;
        std::function<void (OptionsPanel&)> show;
    };
    GraveloxGraphicsSettings autoRecord;
    autoRecord.automaticFps = true;
    autoRecord.manualFps = 2000; // outside the slider's range: clamped without a notification
    autoRecord.brightness = 5.0f;
    autoRecord.contrast = -1.0f;
    const std::vector<Case> shows = {
        { "graphics", [=] (OptionsPanel& p) { p.showGraphics (autoRecord); } },
        { "quality", [] (OptionsPanel& p) { p.showQuality (-4); } },
        { "processing", [] (OptionsPanel& p) { p.showProcessing (1, -20.0f); } },
        { "detectedRate", [] (OptionsPanel& p) { p.setDetectedMonitorFps (1200); } },
        { "autoGain", [] (OptionsPanel& p) { p.showAutoGainAtStartup (false); } },
        { "offset", [] (OptionsPanel& p) { p.setBrightnessOffset (-0.04f); } },
    };
    for (const auto& c : shows)
    {
        Fixture f;
        // Auto starts on, so that the detected-rate case really moves the slider and has something
        // to keep quiet about.
        f.panel.autoFpsSwitch.setToggleState (true, juce::dontSendNotification);
        c.show (f.panel);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // posted notifications arrive
        EXPECT_TRUE (f.calls.empty()) << c.name;

        // The flag is down again: user edits of every kind report once each.
        f.panel.contrastSlider.setValue (f.panel.contrastSlider.getValue() == 90.0 ? 95.0 : 90.0,
                                         juce::sendNotificationSync);
        // Setting a slider to its present value sends nothing, so another value is taken if the
        // show operation happened to leave 40 there.
        f.panel.randomnessSlider.setValue (f.panel.randomnessSlider.getValue() == 40.0 ? 45.0 : 40.0,
                                           juce::sendNotificationSync);
        f.panel.showValuesPopup.getOptionButton (1).onClick();
        f.panel.autoFpsSwitch.onClick();
        f.panel.qualityPopup.entries[2].onClick();
        const std::vector<juce::String> expected = { "graphics one", "randomness 40.0", "graphics one", "graphics one",
                                                     "quality 2 one" };
        ASSERT_EQ (f.calls.size(), expected.size()) << c.name;
        // Only the first word is compared, since the randomness may have been set to 45 instead of
        // 40. The last entry is compared in full below.
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_TRUE (f.calls[i].startsWith (expected[i].upToFirstOccurrenceOf (" ", false, false)))
                << c.name << " " << f.calls[i];
        EXPECT_EQ (f.calls[4], "quality 2 one") << c.name;
    }

    // The editor echoes each change back through the show operations from inside the hook; buttons clicked
    // from inside a hook still fire, and the echo adds no hook call.
    Fixture f;
    int defaults = 0;
    // Replaces the fixture's hook with a counter, so these calls do not appear in the list of
    // strings.
    f.panel.onGraphicsSetAsDefault = [&] (GraveloxGraphicsSettings) { ++defaults; };
    f.panel.onGraphicsChanged = [&] (GraveloxGraphicsSettings r, bool)
    {
        f.calls.push_back ("graphics");
        // The echo runs while the slider's own notification is still being handled. It must stay
        // silent, or the hook would call itself again.
        f.panel.showGraphics (r);
        // This click comes after the echo has finished and has to be heard, although the outer
        // hook has not returned yet.
        f.panel.graphicsDefaultButton.onClick();
    };
    f.panel.onFilterPhaseChanged = [&] (int phase)
    {
        f.calls.push_back ("phase");
        f.panel.showProcessing (phase, 25.0f);
        f.panel.autoGainOffButton.onClick();
    };
    // The synchronous notification makes "graphics" come before the phase click. A posted one
    // would arrive only in the loop below.
    f.panel.brightnessSlider.setValue (85.0, juce::sendNotificationSync);
    f.panel.minimumPhaseButton.onClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    // The auto gain entry comes from the click inside the phase hook and goes through the
    // fixture's own hook. An echo that reported would add a fourth entry or raise the counter
    // above 1.
    EXPECT_EQ (f.calls, (std::vector<juce::String>{ "graphics", "phase", "autogain off" }));
    EXPECT_EQ (defaults, 1);
    EXPECT_TRUE (f.panel.minimumPhaseButton.selected);
    EXPECT_TRUE (f.panel.autoGainOffButton.selected);
}
} // namespace
