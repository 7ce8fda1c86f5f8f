/*
 * Gives the editor its hover help and its keyboard handling. A table pairs components with a title
 * and a text; the tracking method finds what is under the pointer, looks it up, waits for the
 * pointer to dwell and then places one shared popup beside it. Leaving a documented control,
 * opening the EQ detail panel or switching the mode off clears both the popup and the dwell
 * record. Popup size is kept in units of an editor 1184 pixels wide, so a stored size scales with
 * the window. The table must be built before a lookup can find anything in it.
 */
#include "PluginEditor.h"

#include "ui/look/GraveloxRounding.h"

#include <algorithm>

namespace
{
using GraveloxRounding::nearestEven;

// Lower bound for popup margins and sizes, which can round to zero in a tiny editor: at 59 pixels
// wide, 10 * 59 / 1184 is 0.498, which rounds to 0 and is raised to 1.
int atLeastOne (int v)
{
    return std::max (1, v);
}
} // namespace

// The optional second component shares the wording, so a caption can give the same help as its
// knob. findHelp matches entries by component address and stops at the first hit, so a later entry
// for the same component would not be reached.
void NewProjectAudioProcessorEditor::addHelpEntry (juce::Component& first, juce::Component* second, const char* title,
                                                   const char* text)
{
    helpEntries.push_back ({ &first, juce::String::fromUTF8 (title), juce::String::fromUTF8 (text) });
    if (second != nullptr)
        helpEntries.push_back ({ second, juce::String::fromUTF8 (title), juce::String::fromUTF8 (text) });
}

// Rebuilds the table from the controls that exist at this moment. Components held by pointer are
// tested first because addHelpEntry takes a reference; one that is created later has no help until
// this runs again.
void NewProjectAudioProcessorEditor::configureHelpContent()
{
    // Without this, a second call would append duplicates and keep entries for components that may
    // have been replaced.
    helpEntries.clear();
    const auto add = [this] (juce::Component& first, juce::Component* second, const char* title, const char* text)
    { addHelpEntry (first, second, title, text); };
    // clang-format off
    if (optionsButton != nullptr)
        add (*optionsButton, nullptr, "Options",
             "Choose visual settings and processing quality without changing your compressor controls.\nTip: Compare high-quality modes at matched levels; use lighter settings while tracking if CPU usage or latency matters.");
    if (powerButton != nullptr)
        add (*powerButton, nullptr, "Power",
             "Bypass Gravelox to hear how compression changes punch, balance and perceived loudness.\nTip: Level-match processed and bypassed audio before deciding whether the compression actually improves the sound.");
    add (helpButton, nullptr, "Help",
         "Explains the sound and workflow impact of Gravelox controls.\nTip: Click ? again to leave Help mode; normal editing remains available.");
    add (aboutButton, nullptr, "About Torvindal",
         "Opens information about Gravelox and Torvindal.\nTip: Use the links there for documentation, support and software terms.");
    if (presetSelector != nullptr)
        add (*presetSelector, nullptr, "Presets",
             "The preset menu is intended as a starting point for different compressor settings.\nTip: Set attack and release to suit the actual performance rather than relying on a fixed starting preset.");
    add (styleButton, nullptr, "Style",
         "Clean - Transparent, controlled compression.\n\nWarm - Smooth, gentle leveling with soft coloration.\n\nPunch - Defined transients and lively rhythmic control.\n\nVintage - Rich, warm character with rounded dynamics.\n\nFat - Dense, aggressive compression with strong coloration.");
    add (thresholdKnob, &thresholdLabel, "Threshold",
         "Lower thresholds compress more of the performance, making it denser but potentially reducing musical dynamics.\nTip: Start with a few dB of reduction on louder phrases, then compare at matched loudness. Listen for lost expression.");
    add (ratioKnob, &ratioLabel, "Ratio",
         "Higher ratios restrain peaks harder, making levels steadier but sometimes sounding more forceful or flat.\nTip: Try 2:1 to 4:1 for gentle control; raise the ratio only when you need an obvious, assertive effect.");
    add (attackKnob, &attackLabel, "Attack",
         "Fast attack catches the start of each hit and can soften punch. Slower attack lets more transient impact through.\nTip: On drums, start with a slower attack and shorten it until the peaks sit well without losing their snap.");
    add (releaseKnob, &releaseLabel, "Release",
         "Release controls how long the signal stays reduced. Too fast may pump or distort; too slow can flatten the next note.\nTip: Match the recovery to the groove, and check how the kick and bass interact between beats.");
    add (kneeKnob, &kneeLabel, "Knee",
         "A soft knee eases compression in around Threshold for a smoother response; a harder knee makes the transition more obvious.\nTip: Try a softer knee for transparent vocal or bus leveling; a harder knee for deliberate transient shaping.");
    add (aheadKnob, &aheadLabel, "Ahead / Lookahead",
         "Lookahead lets gain reduction catch sharp peaks earlier. More lookahead can tame spikes but may soften the initial attack.\nTip: Add only enough to catch troublesome transients, and check latency if you are recording live.");
    add (saturationKnob, &saturationLabel, "Saturation",
         "Saturation adds harmonics and can make material seem denser, warmer or more present, but too much may add grit and harshness.\nTip: Increase it on the loudest section, then back off until the character remains without masking detail.");
    add (dryWetKnob, &dryWetLabel, "Dry / Wet",
         "Parallel compression blends controlled body with the original transients, helping retain punch and natural movement.\nTip: Set a useful wet compression sound first, then blend in dry signal until the attack and energy feel right.");
    add (linkKnob, &linkLabel, "Stereo Link",
         "More linking keeps the stereo image stable during gain reduction. Less linking allows independent movement but may shift the image.\nTip: Use stronger linking on a stereo bus; reduce it carefully on uneven material and check mono compatibility.");
    add (gainKnob, &gainLabel, "Output Gain",
         "Changes final level, which strongly affects how we judge warmth, punch and clarity. It does not restore removed dynamics.\nTip: Match the bypassed loudness before A/B decisions and leave headroom for later processors.");
    add (autoGainToggle, nullptr, "Auto Gain",
         "Matches the compressed band's level to its uncompressed level using smooth, stereo-linked automatic makeup. Switching Auto on resets the manual Gain knob to 0 dB. Switching Auto off preserves the current Gain setting.\nTip: After editing compression settings the Auto switch pulses quickly, then slows and becomes steady when the gain settles. Check peaks and perceived loudness before exporting.");
    add (captureAutoGainButton, nullptr, "Capture Auto Gain",
         "Click the auto button to transfer the current grey Auto Gain indicator to the manual Gain knob. With Auto enabled, the applied correction is added to the existing manual Gain and Auto is switched off to avoid double amplification. With Auto disabled, the learned correction replaces manual Gain. Each selected band captures its own correction and switches Auto off. The Gain knob is limited to -24 to +24 dB.");
    // The channels caption goes with the stereo switch, so hovering it shows the stereo text; the
    // mid/side switch has an entry without a caption.
    add (stereoSwitch, &channelsLabel, "Stereo",
         "Processes left and right channels in conventional stereo, with Link controlling how much their dynamics follow together.\nTip: Choose this for normal stereo tracks and busses; listen for image movement when reducing Link.");
    add (midSideSwitch, nullptr, "Mid / Side",
         "Treats the centre and the stereo-difference content separately. Their compression balance can change focus and apparent width.\nTip: Be conservative on the Side signal and always check the result in mono.");
    if (gainReductionMeter != nullptr)
        add (*gainReductionMeter, nullptr, "Gain Reduction Meter",
             "Shows how much the compressor is turning the signal down. Use + to narrow the display range and - to widen it. Choose 4, 8, 12, 24, 36 or 48 dB. The range stays fixed until you change it manually. Continuous heavy reduction can reduce contrast and excitement.\nTip: Watch the strongest phrases, but let the sound decide whether 2 dB or 8 dB is appropriate.");
    add (reductionLimitSlider, nullptr, "Gain Reduction Limit",
         "Caps how far gain reduction may go on louder passages. The soft knee spans one third of the limit; the bottom position is unlimited. Use the minus button below the meter to view limits beyond the current display range.\nTip: Use it to keep a vocal, drum bus or mix bus from collapsing on the occasional loud hit.");
    // This entry covers the tab button. The multiband view itself has no row here because findHelp
    // asks it for text by position.
    add (multibandTabButton, nullptr, "Multiband",
         "Split the spectrum into up to five independently processed frequency bands. Select a band to edit its compressor settings. Hover over the band controls in Help mode for gesture instructions.");
    add (sidechainTabButton, &sidechainFoldButton, "Sidechain",
         "The detector decides WHEN the compressor reacts. Shaping its input changes pumping without directly EQing the audio.\nTip: If kick energy makes a mix bus breathe too much, reduce low-frequency sensitivity in the detector EQ.");
    add (detectorModeKnob, &modeLabel, "Detector Mode",
         "RMS responds more to average energy for smooth leveling. Peak follows short transients for tighter control.\nTip: Lean toward RMS for vocals and glue; move toward Peak when sharp drum hits need catching.");
    add (sidechainMixKnob, &sourceLabel, "Sidechain Source",
         "Mixes internal and external detector signals, changing what triggers compression rather than the audio being heard.\nTip: Use an external kick signal to duck bass rhythmically; verify the host's sidechain routing first.");
    add (rmsLabel, nullptr, "RMS Detection",
         "Responds to sustained energy more than brief spikes, often creating a smoother, less twitchy compression envelope.\nTip: Start here for gentle bus glue or even vocal leveling.");
    add (peakLabel, nullptr, "Peak Detection",
         "Responds closely to sudden peaks, making transients easier to control but sometimes sounding more aggressive.\nTip: Pair with a suitable Attack so you tame spikes without unnecessarily killing punch.");
    add (internalLabel, nullptr, "Internal Sidechain",
         "The compressor listens to its own input for level detection.\nTip: Adjust detector EQ when low-end energy causes unwanted pumping on the full mix.");
    add (externalLabel, nullptr, "External Sidechain",
         "An external track can drive the compressor without being heard through the processed audio path.\nTip: A common example is ducking bass with the kick; make sure your DAW actually sends the key signal.");
    if (spectrumAnalyzer != nullptr)
        add (*spectrumAnalyzer, nullptr, "Sidechain EQ",
             "Detector EQ shifts which frequencies trigger gain reduction. It changes compressor behaviour, not the program's tonal EQ.\nTip: High-pass rumble to avoid pumping, or emphasize a harsh band to make the compressor respond more to it.");

    // clang-format on
}

// Forgets the hover along with the popup, so the next hover counts as new and waits the full delay
// even over the same component.
void NewProjectAudioProcessorEditor::hideHelpPopup()
{
    helpPopup.setVisible (false);
    helpHoverComponent = nullptr;
    helpHoverTitle = {};
    helpHoverSince = 0.0;
}

// Applies the help button's toggle state, so the button must already have changed when this is
// called.
void NewProjectAudioProcessorEditor::toggleHelpMode()
{
    if (closing)
        return;
    const bool on = helpButton.getToggleState();
    // The view holds its own copy of the mode and needs a repaint when it changes; an equal value
    // is skipped.
    if (multibandView != nullptr && multibandView->helpMode != on)
    {
        multibandView->helpMode = on;
        multibandView->repaint();
    }
    if (on)
    {
        // Clearing the old hover before the 80 ms timer starts makes the first control wait its
        // full delay.
        hideHelpPopup();
        startTimer (80);
    }
    else
    {
        stopTimer();
        hideHelpPopup();
    }
}

// Converts a size in pixels to reference units, clamps it and writes it to the plugin state. In an
// editor 592 pixels wide u is 0.5, so a popup 225 pixels wide is stored as 450, while one of 100
// pixels gives 200 and is raised to 290. The width guard keeps u above zero for the divisions.
void NewProjectAudioProcessorEditor::storeHelpPopupSize (int width, int height)
{
    if (closing || getWidth() <= 0)
        return;
    const double u = getWidth() / 1184.0;
    // The inner clamp bounds the double before it is rounded to an int, so an extreme quotient
    // cannot overflow the conversion; the outer one sets the permitted range.
    helpPopupWidth = juce::jlimit (290, 1200, nearestEven (juce::jlimit (-1.0e6, 1.0e6, width / u)));
    helpPopupHeight = juce::jlimit (1, 1200, nearestEven (juce::jlimit (-1.0e6, 1.0e6, height / u)));
    auto& state = processor.getParameters().state;
    // The null undo manager keeps popup resizing out of the undo history.
    state.setProperty ("ui_helpPopupWidth", helpPopupWidth, nullptr);
    state.setProperty ("ui_helpPopupHeight", helpPopupHeight, nullptr);
}

// Finds the help for component c, with p in editor coordinates. The multiband view and the options
// panel answer for themselves and their result is final, even when it is false; other components
// are looked up in the table. The editor's own background has no help.
bool NewProjectAudioProcessorEditor::findHelp (juce::Component* c, juce::Point<int> p, juce::String& title,
                                               juce::String& text) const
{
    if (c == nullptr || c == this)
        return false;
    // One component covers many regions here, so the text depends on the position, converted to
    // the view's own coordinates. A child of the view does not match this test and goes on to the
    // table walk.
    if (multibandView != nullptr && c == multibandView.get())
        return multibandView->getHelpAt (multibandView->getLocalPoint (this, p).toFloat(), title, text);
    if (optionsPanel != nullptr && optionsPanel->isVisible() &&
        (c == optionsPanel.get() || optionsPanel->isParentOf (c)))
        return optionsPanel->getHelpForComponent (c, title, text);
    // Climbs from the hovered component towards the editor, so the nearest ancestor with an entry
    // wins. A text box inside a knob, for example, gets the knob's help.
    for (auto* walk = c; walk != nullptr && walk != this; walk = walk->getParentComponent())
        for (const auto& entry : helpEntries)
            if (entry.component == walk)
            {
                title = entry.title;
                text = entry.text;
                return true;
            }
    return false;
}

// One polling step of help mode: it hides the popup, leaves it alone, restarts the dwell or shows
// it. The early returns run in that order of priority, and the geometry at the end is reached only
// after the pointer has dwelt on one target.
void NewProjectAudioProcessorEditor::trackHelpHover()
{
    if (closing)
        return;
    // Checked before the resize test, so switching help off or opening the EQ detail panel closes
    // the popup even during a drag of its grip.
    if ((eqDetailPanel != nullptr && eqDetailPanel->isVisible()) || ! helpButton.getToggleState())
    {
        hideHelpPopup();
        return;
    }
    // Moving or refilling the popup now would work against the user's drag.
    if (helpPopup.resizing)
        return;

    // Either query can be replaced through windowQueries; an unset one falls back to JUCE. The
    // position must be relative to the editor, because it is compared with the popup's bounds and
    // handed to findHelp.
    auto* c = windowQueries.componentUnderMouse
                  ? windowQueries.componentUnderMouse()
                  : juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
    const auto p = windowQueries.mousePosition ? windowQueries.mousePosition() : getMouseXYRelative();
    const int w = getWidth(), h = getHeight();

    // Near the bubble it stays where it is, so the pointer can reach its grip.
    if (helpPopup.isVisible())
    {
        if (c == &helpPopup.resizeGrip)
            return;
        // The margin is 22 pixels at a width of 1184 and never less than 4, which narrow editors
        // would otherwise fall below.
        const int e = std::max (4, nearestEven (22.0 * w / 1184.0));
        if (helpPopup.getBounds().expanded (e).contains (p))
            return;
    }
    // The desktop query can return a component of another window, which must not count as a hover
    // here.
    if (c == nullptr || ! (c == this || isParentOf (c)))
    {
        hideHelpPopup();
        return;
    }
    juce::String title, text;
    if (! findHelp (c, p, title, text))
    {
        hideHelpPopup();
        return;
    }
    // The title is compared too, because one component can yield several topics, as the multiband
    // view does by position. A change hides the popup and restarts the delay.
    if (c != helpHoverComponent || title != helpHoverTitle)
    {
        helpHoverComponent = c;
        helpHoverTitle = title;
        helpHoverSince = (double)GraveloxEditorClock::milliseconds();
        helpPopup.setVisible (false);
        return;
    }
    // Exactly 379 ms still waits; 380 ms shows the popup. Once it is visible on an unchanged
    // target, later steps pass straight through and move it to the pointer.
    if ((double)GraveloxEditorClock::milliseconds() - helpHoverSince <= 379.0)
        return;

    const double s = w / 1184.0;
    const int mx = atLeastOne (nearestEven (10.0 * s));
    const int my = atLeastOne (nearestEven (6.0 * s));
    // The stored width is scaled to the window but leaves a margin on both sides. At 592 pixels
    // wide, 450 units become 225 pixels and mx is 5.
    const int bw = atLeastOne (std::min (w - 2 * mx, nearestEven (helpPopupWidth * s)));
    // The new text must be in place before the height is measured, since createBodyLayout below is
    // given no text of its own.
    if (helpPopup.title != title || helpPopup.body != text)
    {
        helpPopup.title = title;
        helpPopup.body = text;
        helpPopup.resized();
        helpPopup.repaint();
    }
    const float u = helpPopup.uiScale;
    // Text scale relative to a popup of 450 units. With uiScale at 0.1 or more it cancels out and
    // k is bw / 450, so 225 pixels give 0.5; widening the popup therefore enlarges the text too.
    const float k = std::max (0.1f, bw * u / std::max (1.0f, 450.0f * u));
    juce::TextLayout layout;
    helpPopup.createBodyLayout (layout, atLeastOne (bw - nearestEven (40.0 * k)), k);
    // The height follows the wrapped text, not the stored height. For k = 0.5 and a layout 100
    // pixels high it is 18 + 25 + 100 = 143, then cut to fit the editor.
    const int ch = nearestEven (nearestEven (24.0 * k * 1.5) + 50.0 * k + layout.getHeight());
    const int bh = atLeastOne (std::min (h - 2 * my, ch));
    // Offset from the pointer, then held inside the margins. At 592 pixels wide with the pointer
    // at 500, 7.5 rounds to 8 and x is 508, but the limit 592 - 225 - 5 moves it to 362. The inner
    // max keeps that limit from dropping below the margin.
    int x = p.x + nearestEven (15.0 * s);
    x = x < mx ? mx : std::min (x, std::max (mx, w - bw - mx));
    int y = p.y + nearestEven (18.0 * s);
    y = y < my ? my : std::min (y, std::max (my, h - bh - my));
    const juce::Rectangle<int> bounds (x, y, bw, bh);
    if (helpPopup.getBounds() != bounds)
        helpPopup.setBounds (bounds);
    if (! helpPopup.isVisible())
    {
        helpPopup.setVisible (true);
        // False means the popup comes forward without taking keyboard focus.
        helpPopup.toFront (false);
    }
}

// Closes the topmost thing first, one layer per key press. Returning true consumes the key; false
// lets JUCE offer it to others.
bool NewProjectAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    if (closing)
        return false;
    const bool escape = key.isKeyCode (juce::KeyPress::escapeKey);
    // While the notice is up it swallows every key, though just Escape and Return dismiss it.
    if (presetNotice.isVisible())
    {
        if (escape || key.isKeyCode (juce::KeyPress::returnKey))
            presetNotice.setVisible (false);
        return true;
    }
    if (! escape)
        return false;
    if (styleList.isVisible())
    {
        styleList.setVisible (false);
        return true;
    }
    if (aboutOpen || optionsOpen)
    {
        showOverlayMenu (0);
        return true;
    }
    // With nothing left to close, Escape acts on the selected EQ node, and the analyser's result
    // decides whether the key counts as used.
    if (spectrumAnalyzer != nullptr)
        return spectrumAnalyzer->removeSelectedNode();
    return false;
}
