/*
 * Drives the detail panel of one EQ point, partly with mouse events sent through a real desktop
 * window and partly by rendering its buttons off screen. The window tests share WindowedEditor,
 * which writes the point's parameters, builds the editor and puts it on the desktop; they skip
 * when that yields no window peer. There the point has to be selected by a click before the
 * panel's own buttons can be pressed, because the selection shows and binds the panel. The button
 * test needs no window: it shows the panel by a direct call, switches the power highlight and
 * compares the core colour of each glyph with the expected one.
 */
#include "PluginEditor.h"

#include "support/DesktopWindow.h"
#include "support/EditorHarness.h"
#include "support/RenderHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using GraveloxTest::HostedEditor;
using GraveloxTest::ScopedFakeClock;

namespace
{
// Maps the normalised 0..1 value back through the parameter's own range. An unknown id records a
// failure and gives -1, so the calling test goes on without touching a null pointer.
float plainOf (NewProjectAudioProcessor& p, const juce::String& id)
{
    auto* parameter = p.getParameters().getParameter (id);
    // ASSERT_NE returns without a value, which a function returning float cannot do; hence
    // EXPECT_NE here and the null check in the return.
    EXPECT_NE (parameter, nullptr) << id;
    return parameter != nullptr ? parameter->convertFrom0to1 (parameter->getValue()) : -1.0f;
}

void setPlainOf (NewProjectAudioProcessor& p, const juce::String& id, float value)
{
    auto* parameter = p.getParameters().getParameter (id);
    // A failed assertion leaves only this helper: the caller runs on with the parameter unchanged.
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** The window with the sidechain section open, on the desktop, and point 3 of the given type in use. */
struct WindowedEditor
{
    // The parameters are written before the editor is built, so it starts with the point already
    // set up. The window is shown last, and hasWindow tells whether a peer came of it.
    explicit WindowedEditor (int type)
    {
        processor.sidechainPanelOpen = true;
        processor.editorWidth = 950;
        // At 0 the point is active: the button test below finds the panel's power button toggled
        // on with this value.
        setPlainOf (processor, "scEq3_en", 0.0f);
        setPlainOf (processor, "scEq3_type", (float)type);
        setPlainOf (processor, "scEq3_freq", 1000.0f);
        setPlainOf (processor, "scEq3_gain", 6.0f);
        hosted = std::make_unique<HostedEditor> (processor);
        GraveloxTest::prepareTestDisplay();
        hosted->parent.setTopLeftPosition (0, 0);
        hosted->parent.addToDesktop (0);
        hosted->parent.setVisible (true);
    }
    ~WindowedEditor()
    {
        if (hosted->parent.isOnDesktop())
            hosted->parent.removeFromDesktop();
    }

    NewProjectAudioProcessorEditor& editor() const { return *hosted->editor; }
    bool hasWindow() const { return hosted->parent.getPeer() != nullptr; }

    /** Clicks the point's marker in the analyser through the window, as a user selects it. */
    void selectPoint()
    {
        auto& analyser = *editor().spectrumAnalyzer;
        // Selected by call only to learn where the marker lies; the selection is dropped again
        // below, so that the click has to make it.
        analyser.setSelectedNode (3);
        juce::Point<float> marker;
        ASSERT_TRUE (analyser.getSelectedNodePosition (marker));
        analyser.setSelectedNode (-1);
        const auto p = hosted->parent.getLocalPoint (&analyser, marker);
        // A move with no button held comes first, then press and release, the sequence a real
        // pointer gives.
        GraveloxTest::sendMouse (hosted->parent, p, {});
        GraveloxTest::sendMouse (hosted->parent, p, juce::ModifierKeys::leftButtonModifier);
        GraveloxTest::sendMouse (hosted->parent, p, {});
    }

    // Members are destroyed in reverse order: the editor goes first, then the processor it was
    // built on, and the fake clock last.
    ScopedFakeClock clock;
    NewProjectAudioProcessor processor;
    std::unique_ptr<HostedEditor> hosted;
};

//======================================================================================================
struct ListCase
{
    const char* name;
    // Type of the point before the press. In the two type cases it differs from the row's value (2
    // to 5, 5 to 1), so a press that writes nothing fails the check.
    int startType;
    bool parityList;
    int row;
    const char* rowText;
    // Appended to "scEq3" to form the id of the parameter the row writes.
    const char* suffix;
    float expected;
};

class EditorEqPanelList : public ::testing::TestWithParam<ListCase>
{
};

// The panel's lists are children of the editor, not of the panel: a press on a row reaches the editor's own
// press handler first, which must leave the row to choose (it used to deselect the point and unbind the panel).
TEST_P (EditorEqPanelList, RowPressedThroughTheWindowWritesAndKeepsThePanelBound)
{
    const auto& c = GetParam();
    WindowedEditor w (c.startType);
    if (! w.hasWindow())
        GTEST_SKIP() << "no window";
    auto& e = w.editor();
    auto& panel = *e.eqDetailPanel;
    auto& analyser = *e.spectrumAnalyzer;
    w.selectPoint();
    ASSERT_EQ (analyser.getSelectedNode(), 3);
    ASSERT_TRUE (panel.isVisible());
    ASSERT_EQ (panel.boundPoint, 3);

    auto& list = c.parityList ? panel.parityMenu : panel.typeMenu;
    // The list joins the editor only while it is open: its parent is the editor after this click
    // and null once a row has been chosen.
    GraveloxTest::clickThroughWindow (c.parityList ? panel.parityButton : panel.typeButton);
    ASSERT_TRUE (list.isVisible());
    ASSERT_EQ (list.getParentComponent(), &e);
    auto& row = c.parityList ? panel.parityItems[(size_t)c.row] : panel.typeItems[(size_t)c.row];
    ASSERT_EQ (row.getButtonText(), c.rowText);
    ASSERT_TRUE (row.isShowing());

    GraveloxTest::clickThroughWindow (row);
    // The value went through the normalised range and back as a float, so it is compared with a
    // small tolerance.
    EXPECT_NEAR (plainOf (w.processor, juce::String ("scEq3") + c.suffix), c.expected, 1.0e-4f);
    EXPECT_FALSE (list.isVisible());
    EXPECT_EQ (list.getParentComponent(), nullptr);
    EXPECT_EQ (analyser.getSelectedNode(), 3);
    EXPECT_TRUE (panel.isVisible());
    EXPECT_EQ (panel.boundPoint, 3);
    EXPECT_EQ (plainOf (w.processor, "scEq3_en"), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Rows, EditorEqPanelList,
                          ::testing::Values (ListCase{ "HarmonicPeak", 2, false, 5, "Harmonic Peak", "_type", 5.0f },
                                             ListCase{ "LowShelf", 5, false, 1, "Low Shelf", "_type", 1.0f },
                                             ListCase{ "Odd", 5, true, 1, "Odd", "_parity", 1.0f }),
                          [] (const auto& info) { return std::string (info.param.name); });

// The other presses of the editor's handler: in the analyser only the list closes, anywhere else the point is
// deselected and the panel hides.
TEST (EditorEqPanelPresses, AnalyserClosesTheListElsewhereDeselects)
{
    WindowedEditor w (2);
    if (! w.hasWindow())
        GTEST_SKIP() << "no window";
    auto& e = w.editor();
    auto& panel = *e.eqDetailPanel;
    auto& analyser = *e.spectrumAnalyzer;
    w.selectPoint();
    ASSERT_TRUE (panel.isVisible());
    GraveloxTest::clickThroughWindow (panel.typeButton);
    ASSERT_TRUE (panel.typeMenu.isVisible());

    // An empty spot of the analyser's plot, well away from every marker.
    const auto plot = analyser.getPlotBounds();
    const auto empty = w.hosted->parent.getLocalPoint (
        &analyser, juce::Point<float> (plot.getX() + 0.03f * plot.getWidth(), plot.getBottom() - 4.0f));
    GraveloxTest::sendMouse (w.hosted->parent, empty, juce::ModifierKeys::leftButtonModifier);
    // Checked between press and release, which shows that the press alone closes the list.
    EXPECT_FALSE (panel.typeMenu.isVisible());
    GraveloxTest::sendMouse (w.hosted->parent, empty, {});

    w.selectPoint();
    // The panel must be showing again before the press elsewhere, or its hiding would prove
    // nothing.
    ASSERT_TRUE (panel.isVisible());
    GraveloxTest::clickThroughWindow (e.thresholdKnob);
    EXPECT_EQ (analyser.getSelectedNode(), -1);
    EXPECT_FALSE (panel.isVisible());
}

//======================================================================================================
/** The brightest fully drawn pixel of a render (the glyph's core, above its soft shadow and edges). */
juce::Colour coreColour (const GraveloxTest::Render& r)
{
    juce::Colour best = juce::Colours::transparentBlack;
    // Starting the sum at -1 lets the first pixel win even if it is transparent black. An image
    // without pixels gives transparent black.
    int bestAlpha = 0, bestSum = -1;
    for (int y = 0; y < r.image.getHeight(); ++y)
        for (int x = 0; x < r.image.getWidth(); ++x)
        {
            const auto c = r.pixel (x, y);
            const int sum = c.getRed() + c.getGreen() + c.getBlue();
            // Alpha ranks before brightness: an opaque (90, 90, 90) beats a half transparent
            // white, and the channel sum only decides between pixels of equal alpha.
            if (c.getAlpha() > bestAlpha || (c.getAlpha() == bestAlpha && sum > bestSum))
            {
                best = c;
                bestAlpha = c.getAlpha();
                bestSum = sum;
            }
        }
    return best;
}

void expectNear (juce::Colour actual, juce::Colour expected, const char* what)
{
    // The worst of the three channels counts and alpha is left out. Against (90, 90, 90), a pixel
    // of (91, 88, 90) is off by 2 and passes, while (93, 90, 90) fails.
    const int worst =
        std::max ({ std::abs (actual.getRed() - expected.getRed()), std::abs (actual.getGreen() - expected.getGreen()),
                    std::abs (actual.getBlue() - expected.getBlue()) });
    EXPECT_LE (worst, 2) << what << ": " << actual.toDisplayString (false) << " instead of "
                         << expected.toDisplayString (false);
}

class EditorEqPanelButtons : public ::testing::TestWithParam<float>
{
};

// The panel's power and remove buttons wear the window's accent, and grey with everything else when the
// plug-in is powered off; the remove cross rests in the text colour.
TEST_P (EditorEqPanelButtons, PowerAndRemoveTakeTheHighlight)
{
    const float scale = GetParam();
    ScopedFakeClock clock;
    NewProjectAudioProcessor p;
    p.sidechainPanelOpen = true;
    setPlainOf (p, "scEq3_en", 0.0f);
    HostedEditor h (p);
    auto& e = *h.editor;
    auto& panel = *e.eqDetailPanel;
    auto& analyser = *e.spectrumAnalyzer;
    analyser.setSelectedNode (3);
    juce::Point<float> marker;
    ASSERT_TRUE (analyser.getSelectedNodePosition (marker));
    // No click takes place here, so the panel is shown by hand at the marker's position.
    e.showEqDetailPanel (3, marker);
    ASSERT_TRUE (panel.isVisible());
    ASSERT_GT (panel.powerButton.getWidth(), 10);
    ASSERT_TRUE (panel.powerButton.getToggleState());

    // The accent is brightened before its saturation is scaled, the text colour the other way
    // round. Each step yields an 8-bit colour, so the order can change the result.
    const auto accent = juce::Colour (210, 153, 14).brighter (0.06f).withMultipliedSaturation (0.8256f);
    const auto text = juce::Colour (204, 199, 175).withMultipliedSaturation (0.96f).brighter (0.027f);
    const auto grey = juce::Colour (90, 90, 90);
    // The third round shows that the accent comes back after the grey.
    for (const bool on : { true, false, true })
    {
        SCOPED_TRACE (on ? "powered on" : "powered off");
        e.applyPowerHighlight (on ? 1.0f : 0.0f);
        const auto highlight = on ? accent : grey;
        const auto tag = juce::String (on ? "on" : "off");

        GraveloxTest::Render window{ h.render (scale), scale };
        window.save ("eq-panel-window-" + tag);
        // Rendered alone, the button keeps its transparent surroundings, and coreColour can tell
        // the glyph from them by alpha.
        const auto power = GraveloxTest::renderComponent (panel.powerButton, scale);
        power.save ("eq-panel-power-" + tag);
        expectNear (coreColour (power), highlight, "power glyph");

        auto& remove = panel.removeButton;
        remove.setState (juce::Button::buttonNormal);
        const auto resting = GraveloxTest::renderComponent (remove, scale);
        resting.save ("eq-panel-remove-" + tag);
        expectNear (coreColour (resting), text, "remove cross at rest");
        // Forces the hover look without a pointer; the state is reset at the end of the round so
        // the next window render shows the cross at rest.
        remove.setState (juce::Button::buttonOver);
        const auto hovered = GraveloxTest::renderComponent (remove, scale);
        hovered.save ("eq-panel-remove-hover-" + tag);
        expectNear (coreColour (hovered), highlight, "remove cross hovered");
        remove.setState (juce::Button::buttonNormal);
    }
}

INSTANTIATE_TEST_SUITE_P (Scales, EditorEqPanelButtons, ::testing::Values (1.0f, 2.0f));
} // namespace
