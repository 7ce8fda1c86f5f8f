/*
 * Places the detail panel of a sidechain EQ node next to that node, passes node drags on to the
 * spectrum analyser and decides which mouse presses drop the node selection. The analyser owns the
 * selection and the node position; the editor converts that position to its own coordinates and
 * computes the panel bounds from it. reanchorEqDetailPanel repeats the placement while the panel
 * is visible, so it follows a moving node or a resized window.
 */
#include "PluginEditor.h"

#include <cmath>

namespace
{
/** To the nearest integer, ties to even. */
int R (double x)
{
    return (int)std::nearbyint (x);
}
} // namespace

// A point of 0 or less, or a closed sidechain, unbinds the panel through showBand (-1). Positions
// arrive in analyser coordinates.
void NewProjectAudioProcessorEditor::showEqDetailPanel (int point, juce::Point<float> position)
{
    if (closing || eqDetailPanel == nullptr)
        return;
    auto& panel = *eqDetailPanel;
    if (point <= 0 || ! sidechainOpen || spectrumAnalyzer == nullptr)
    {
        panel.showBand (-1);
        return;
    }
    // The panel stays where it is during a node drag from it, so it does not move away under the
    // mouse.
    if (panel.nodeDragging)
        return;

    const int W = getWidth(), H = getHeight();
    const double s = W / 950.0;
    const int gap = std::max (1, R (8.0 * s));
    const int nodeGap = std::max (5, R (8.0 * s));
    auto* type = processor.getParameters().getRawParameterValue ("scEq" + juce::String (point) + "_type");
    // Type 5 gets a taller panel. The finite test comes first because converting NaN or infinity
    // to int is undefined.
    const double units = type != nullptr && std::isfinite (type->load()) && (int)type->load() == 5 ? 94.0 : 64.0;
    const double w = 180.0 * s, h = units * s;
    const int header = R (0.048 * W);
    // Shrinks the panel to the room below the header but never enlarges it. At 950 x 600 the
    // header is 46 and the gap 8, so 180 x 64 fits unscaled.
    const double fit = std::min (
        { std::max (1.0, (double)(H - header - 2 * gap)) / h, std::max (1.0, (double)(W - 2 * gap)) / w, 1.0 });
    int panelW = std::max (1, R (w * fit)), panelH = std::max (1, R (h * fit));

    const auto& analyser = *spectrumAnalyzer;
    const auto nodeF = getLocalPoint (&analyser, position);
    const juce::Point<int> node (R (nodeF.x), R (nodeF.y));
    const double aw = analyser.getWidth(), ah = analyser.getHeight();
    const int clearance = R (0.02 * aw) + nodeGap;
    const int topLimit = header + gap;
    const double plotTop = 0.08 * ah;
    // An analyser of 1000 x 300 gives 252 - 24.5 = 227.5 for the height, which puts the middle at
    // 24 + 113.75 = 137.75.
    const double plotHeight =
        std::max (0.0, std::max (0.0, ah - 2.0 * 0.08 * ah) - 0.025 * std::max (0.0, aw - 2.0 * 0.01 * aw));
    const double middle = plotTop + plotHeight / 2.0;
    const bool lowerHalf = position.y > middle + 0.5;
    const int midLimit = getLocalPoint (&analyser, juce::Point<int> (0, R (middle))).y - nodeGap;
    const int roomAbove = midLimit - topLimit;
    const bool lowerCase = lowerHalf && roomAbove > 0;

    if (lowerCase && panelH > roomAbove)
    {
        // The width must be scaled before panelH is overwritten, or the proportions are lost. With
        // 48 pixels of room, 180 x 64 becomes 135 x 48.
        panelW = std::max (1, R ((double)roomAbove / panelH * panelW));
        panelH = roomAbove;
    }

    // The outer max keeps the upper limits from falling below the lower ones in a very small
    // window.
    const int maxX = std::max (gap, W - panelW - gap);
    const int maxY = std::max (topLimit, H - panelH - gap);
    const int x = node.x - panelW / 2;
    int panelX = x < gap ? gap : std::min (x, maxX);
    int panelY = 0;
    const int aboveY = node.y - panelH - clearance;
    // A node in the lower half keeps the panel above the plot's middle. Otherwise the order of
    // preference is above the node, below it, then beside it.
    if (lowerCase)
        panelY =
            aboveY < topLimit ? topLimit : std::min (aboveY, std::max (topLimit, std::min (midLimit - panelH, maxY)));
    else if (aboveY >= topLimit)
        panelY = std::min (aboveY, maxY);
    else if (node.y + clearance <= maxY)
        panelY = std::max (topLimit, node.y + clearance);
    else
    {
        // Right of the node is tried before left; if neither fits, the panel goes to the edge
        // farther from the node.
        if (node.x + clearance <= maxX)
            panelX = std::max (gap, node.x + clearance);
        else if (const int leftX = node.x - panelW - clearance; leftX >= gap)
            panelX = std::min (leftX, maxX);
        else
            panelX = node.x < W / 2 ? maxX : gap;
        panelY = node.y - panelH / 2 < topLimit ? topLimit : std::min (node.y - panelH / 2, maxY);
    }

    const juce::Rectangle<int> bounds (panelX, panelY, panelW, panelH);
    if (panel.getBounds() != bounds)
        panel.setBounds (bounds);
    // A panel already showing this point is only moved, not bound or raised again.
    if (panel.boundPoint == point && panel.isVisible())
        return;
    panel.showBand (point);
    panel.toFront (false);
    hideHelpPopup();
}

void NewProjectAudioProcessorEditor::reanchorEqDetailPanel()
{
    if (closing || spectrumAnalyzer == nullptr || eqDetailPanel == nullptr || ! eqDetailPanel->isVisible())
        return;
    juce::Point<float> position;
    if (spectrumAnalyzer->getSelectedNodePosition (position))
        showEqDetailPanel (spectrumAnalyzer->getSelectedNode(), position);
}

void NewProjectAudioProcessorEditor::followEqDetailPanel()
{
    reanchorEqDetailPanel();
}

// Arm, drag and finish form one sequence. The drag offset counts from the press, not from the
// previous move.
bool NewProjectAudioProcessorEditor::armEqNodeDrag (int point)
{
    return spectrumAnalyzer != nullptr && spectrumAnalyzer->armExternalEqNodeDrag (point);
}

void NewProjectAudioProcessorEditor::dragEqNode (juce::Point<int> offsetSincePress)
{
    if (spectrumAnalyzer != nullptr)
        spectrumAnalyzer->dragExternalEqNode (offsetSincePress);
}

void NewProjectAudioProcessorEditor::finishEqNodeDrag()
{
    if (spectrumAnalyzer != nullptr)
        spectrumAnalyzer->endExternalEqNodeDrag();
}

// A press outside the panel, its open lists and the analyser clears the node selection.
// originalComponent names the component actually pressed, even when the event was forwarded here.
void NewProjectAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    if (closing || eqDetailPanel == nullptr || ! eqDetailPanel->isVisible() || spectrumAnalyzer == nullptr)
        return;
    auto* c = e.originalComponent;
    const auto onOrInside = [c] (const juce::Component& area) { return c == &area || area.isParentOf (c); };
    if (c != nullptr && onOrInside (*eqDetailPanel))
        return;
    // The panel's open lists are children of the editor, not of the panel: a press on a row is left to the row.
    for (const auto* list : { &eqDetailPanel->typeMenu, &eqDetailPanel->parityMenu })
        if (c != nullptr && list->isVisible() && onOrInside (*list))
            return;
    // A press in the analyser only closes the type list; the analyser itself decides about the selection.
    if (c != nullptr && onOrInside (*spectrumAnalyzer))
    {
        eqDetailPanel->setTypeMenuExpanded (false);
        return;
    }
    spectrumAnalyzer->clearNodeSelection();
}
