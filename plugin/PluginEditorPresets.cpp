/*
 * Carries out the preset bar's load, save, delete and restore actions and resets single controls
 * to the values of the current preset. Names pass through typedPresetName, GraveloxPresetStore
 * does the file work, and the outcome goes back into the selector and two state properties: the
 * current preset's name and its reset values. These two belong together, because
 * resetPresetControl reads the values and falls back to the name when they are missing. A failed
 * action ends in showPresetNotice, and the actions do nothing once the editor is closing.
 */
#include "PluginEditor.h"

#include "dsp/multiband/GraveloxMB.h"
#include "presets/GraveloxPresetStore.h"

#include <bit>

namespace
{
juce::String typedPresetName (const juce::String& name)
{
    // Brings typed text to the store's separator, so " Bass\Deep " becomes "Bass/Deep". Spaces are
    // trimmed at the two ends only; those around an inner slash stay.
    return name.trim().replaceCharacter ('\\', '/');
}
} // namespace

bool NewProjectAudioProcessorEditor::isProtectedPresetName (const juce::String& name)
{
    // The whole path is compared, so " INIT " is protected while "Folder/Init" is an ordinary
    // preset.
    return typedPresetName (name).equalsIgnoreCase ("Init");
}

juce::String NewProjectAudioProcessorEditor::lookUpExistingPresetName (const juce::String& name) const
{
    const auto typed = typedPresetName (name);
    // Matching ignores case but returns the stored spelling: typing "bass" finds "Bass". An empty
    // result means that no preset matches.
    for (const auto& stored : GraveloxPresetStore::getPresetNames())
        if (stored.equalsIgnoreCase (typed))
            return stored;
    return {};
}

juce::StringArray NewProjectAudioProcessorEditor::listPresetFolders() const
{
    // The scan fills both lists in one pass; the preset names are dropped here. The sort ignores
    // case.
    juce::StringArray names, folders;
    GraveloxPresetStore::scanLibrary (GraveloxPresetStore::presetDirectory(), {}, names, folders, 0);
    folders.sort (true);
    return folders;
}

void NewProjectAudioProcessorEditor::showPresetNotice (const juce::String& title, const juce::String& message,
                                                       bool isError)
{
    if (closing)
        return;
    presetNotice.setBounds (getLocalBounds());
    const auto titleFont = mediumTypeface != nullptr ? juce::Font (mediumTypeface) : bodyFont;
    presetNotice.title = title;
    presetNotice.isError = isError;
    presetNotice.cardColour = panelColour;
    presetNotice.titleColour = textColour;
    presetNotice.iconColour = accentColour;
    presetNotice.messageFont = bodyFont;
    presetNotice.titleFont = titleFont;
    auto& ok = presetNotice.okButton;
    ok.fillColour = panelColour.brighter (0.13f);
    ok.textColour = textColour;
    ok.accentColour = accentColour;
    ok.font = bodyFont;
    auto& text = presetNotice.message;
    text.setColour (juce::TextEditor::textColourId, textColour.withAlpha (0.91f));
    text.setColour (juce::TextEditor::highlightColourId, accentColour.withAlpha (0.28f));
    text.setColour (juce::TextEditor::highlightedTextColourId, textColour);
    // No change message is sent, and the caret goes to the start so that a long message opens at
    // its first line.
    text.setText (message, false);
    text.setCaretPosition (0);
    presetNotice.setVisible (true);
    // setBounds lays the card out only when the size changes, so a new text or font at the same
    // window size needs this explicit call.
    presetNotice.resized();
    presetNotice.toFront (false);
    // Keyboard focus can only be taken by a component that is on screen.
    if (presetNotice.isShowing())
        ok.grabKeyboardFocus();
    presetNotice.repaint();
}

bool NewProjectAudioProcessorEditor::loadPresetFromBar (const juce::String& name)
{
    if (closing)
        return false;
    auto& tree = processor.getParameters();
    const auto result = GraveloxPresetStore::load (tree, name, nullptr);
    if (result.failed())
    {
        showPresetNotice ("Cannot load preset", result.getErrorMessage(), true);
        return false;
    }
    // Solo lives outside the parameter tree, so loading does not reset it. It is cleared because
    // the index could point at a different band in the loaded layout.
    processor.soloBand = -1;
    bindBandControls (0, 0);
    const int n = bandCount();
    const auto first = processor.bandRanges (n)[0];
    // Opens the multiband tab when the preset needs it: several bands, or one band narrower than
    // the full range. A single band from 20 to 8000 Hz opens it, one from 20 Hz to the ceiling
    // leaves the tab as it was. The ceiling depends on the sample rate (19845 Hz at 44.1 kHz), so
    // a fixed 20000 would open it wrongly.
    if (n > 1 || first.low > 20.001f || first.high < processor.maxCrossoverHz() - 0.001f)
    {
        multibandTabSelected = true;
        tree.state.setProperty ("ui_multibandTab", true, nullptr);
    }
    if (multibandView != nullptr)
    {
        multibandView->syncBands();
        multibandView->setBandSelection (1, 0);
    }
    if (spectrumAnalyzer != nullptr)
        spectrumAnalyzer->clearNodeSelection();
    if (eqDetailPanel != nullptr)
        eqDetailPanel->showBand (-1);
    updateBandPanelVisibility();
    repaint();
    return true;
}

// Without overwrite an existing name is refused; with overwrite a missing one is. The state
// properties change only after the file has been written, so a failed save leaves the current
// preset name and reset values as they were.
bool NewProjectAudioProcessorEditor::savePresetFromBar (const juce::String& name, bool overwrite)
{
    if (closing)
        return false;
    auto& tree = processor.getParameters();
    const auto fail = [this] (const juce::String& message)
    {
        showPresetNotice ("Cannot save preset", message, true);
        return false;
    };

    auto n = typedPresetName (name);
    // One fixed spelling lets the exact comparison with "Init" further down work for "init" or
    // "INIT".
    if (n.equalsIgnoreCase ("Init"))
        n = "Init";
    if (! GraveloxPresetStore::validPresetPath (n))
        return fail ("Use a valid preset name or Folder/Preset name.");
    const auto existing = GraveloxPresetStore::findExistingPresetName (n);
    if (existing.isNotEmpty() && ! overwrite)
        return fail ("A preset with this name already exists.");
    // Overwriting keeps the stored spelling, so saving "bass" over "Bass" replaces that file
    // instead of adding one that differs only in case.
    if (existing.isNotEmpty())
        n = existing;
    else if (overwrite)
        return fail ("The preset no longer exists.");

    const auto file = GraveloxPresetStore::resolvePresetFile (n);
    if (file == juce::File())
        return fail ("Invalid or unsafe preset folder.");
    // A name such as "Folder/Name" may refer to a folder that does not exist yet; it is created
    // before the write.
    if (const auto created = file.getParentDirectory().createDirectory(); created.failed())
        return fail ("Cannot create the presets folder: " + created.getErrorMessage());
    // For Init the disk decides whether a file is replaced, whatever the caller passed; for other
    // names the overwrite flag decides.
    const bool replace = n == "Init" ? file.existsAsFile() : overwrite;
    if (const auto written = GraveloxPresetStore::writeSnapshot (tree, tree.copyState(), file, replace);
        written.failed())
        return fail (written.getErrorMessage());

    // Looked up again after the write, so that the selector and the state hold the name exactly as
    // the store lists it.
    const auto stored = GraveloxPresetStore::findExistingPresetName (n);
    presetSelector->setPresets (GraveloxPresetStore::getPresetNames());
    if (const int index = presetSelector->presets.indexOf (stored); index >= 0)
        presetSelector->setCurrentIndex (index, false);
    tree.state.setProperty ("ui_currentPresetName", stored, nullptr);
    // The reset values are built in a detached copy and only that one property is moved to the
    // live state. From here on a control resets to what was just saved.
    auto copy = tree.copyState();
    GraveloxPresetStore::storeResetValues (tree, copy);
    tree.state.setProperty ("ui_presetResetValues", copy.getProperty ("ui_presetResetValues"), nullptr);
    return true;
}

bool NewProjectAudioProcessorEditor::deletePresetFromBar (const juce::String& name)
{
    if (closing)
        return false;
    const auto fail = [this] (const juce::String& message)
    {
        showPresetNotice ("Cannot delete preset", message, true);
        return false;
    };
    const auto n = typedPresetName (name);
    if (isProtectedPresetName (n))
        return fail ("Init cannot be deleted.");
    if (! GraveloxPresetStore::validPresetPath (n))
        return fail ("Invalid preset name.");
    // The typed name is exchanged for the stored spelling before it becomes a file path.
    const auto stored = GraveloxPresetStore::findExistingPresetName (n);
    if (stored.isEmpty())
        return fail ("Preset file not found.");
    const auto file = GraveloxPresetStore::resolvePresetFile (stored);
    // deleteFile also reports success for a file that was never there, so existence is tested
    // first to make a missing file an error.
    if (file == juce::File() || ! file.existsAsFile() || ! file.deleteFile())
        return fail ("Could not delete the preset file.");

    presetSelector->setPresets (GraveloxPresetStore::getPresetNames());
    if (const int index = presetSelector->presets.indexOf ("Init"); index >= 0)
        presetSelector->setCurrentIndex (index, false);
    auto& state = processor.getParameters().state;
    // No parameter is written here, so the sound stays while the name returns to Init. Dropping
    // the old reset values makes the next control reset fetch them from Init.
    state.setProperty ("ui_currentPresetName", "Init", nullptr);
    state.removeProperty ("ui_presetResetValues", nullptr);
    return true;
}

void NewProjectAudioProcessorEditor::restoreFactoryPresetsFromBar()
{
    if (closing)
        return;
    const auto result = GraveloxPresetStore::installBundledPresets (processor.getParameters(), true);
    // Refreshed before the result is checked, because a run that failed part of the way may still
    // have installed some presets.
    presetSelector->setPresets (GraveloxPresetStore::getPresetNames());
    if (result.failed())
        showPresetNotice ("Cannot restore all factory presets", result.getErrorMessage(), true);
    else
        showPresetNotice ("Factory presets restored",
                          "Factory presets and Init have been restored. Presets saved under factory names were "
                          "replaced; your other presets and the current sound are unchanged.",
                          false);
}

void NewProjectAudioProcessorEditor::openPresetFolder()
{
    if (closing)
        return;
    const auto dir = GraveloxPresetStore::presetDirectory();
    // Succeeds when the folder already exists, so this creates it only on first use.
    if (const auto created = dir.createDirectory(); created.failed())
    {
        showPresetNotice ("Cannot open preset folder", created.getErrorMessage(), true);
        return;
    }
    // Revealing the folder would go through the same shell line as the framework's launch call: without
    // xdg-open the path is shown instead.
    if (! presetFolderLauncher.open (dir.getFullPathName()))
        showPresetNotice ("Cannot open preset folder", dir.getFullPathName(), true);
}

// A negative slot means that id is a complete parameter name. Otherwise id is a band setting,
// applied to the active band, or to every selected band when two or more are selected.
void NewProjectAudioProcessorEditor::resetPresetControl (juce::Component& component, const juce::String& id, int slot)
{
    // An odd sequence means that a band edit is open, during which settings move between bands and
    // a reset could land on the wrong one.
    if (closing || bindingInProgress || (processor.bandStructureSequence.load (std::memory_order_acquire) & 1) != 0)
        return;
    auto* control = dynamic_cast<juce::Slider*> (&component);
    if (control == nullptr)
        return;
    auto& tree = processor.getParameters();

    auto values = GraveloxPresetStore::parseResetValues (tree.state);
    // Without a usable record the current preset is loaded into a scratch tree and its reset
    // values are stored for the next call. If that load fails, values stays null and resetValue is
    // called without a record.
    if (values == nullptr || ! values->hasTagName ("PresetResetValues"))
    {
        values.reset();
        const auto name = tree.state.getProperty ("ui_currentPresetName", "Init").toString();
        juce::ValueTree scratch;
        if (GraveloxPresetStore::load (tree, name, &scratch).wasOk())
        {
            GraveloxPresetStore::storeResetValues (tree, scratch);
            tree.state.setProperty ("ui_presetResetValues", scratch.getProperty ("ui_presetResetValues"), nullptr);
            values = GraveloxPresetStore::parseResetValues (tree.state);
            if (values != nullptr && ! values->hasTagName ("PresetResetValues"))
                values.reset();
        }
    }

    // Bit b selects band b: mask 5 has two bits set and resets bands 0 and 2.
    if (slot >= 0 && std::popcount (selectionMask) >= 2)
    {
        const int n = bandCount();
        const unsigned dragging = slot <= 10 ? groupGestureMasks[(size_t)slot] : 0u;
        for (int b = 0; b < n; ++b)
        {
            if ((selectionMask & (1u << b)) == 0)
                continue;
            const auto bandId = GraveloxMB::bandId (b, id);
            auto* p = tree.getParameter (bandId);
            if (p == nullptr)
                continue;
            const float target = GraveloxPresetStore::resetValue (*p, bandId, values.get());
            // Bands already at their target are skipped, so the host sees no empty gesture.
            if (p->getValue() == target)
                continue;
            // A band whose group drag is open already has a gesture around this write.
            const bool ownGesture = (dragging & (1u << b)) == 0;
            if (ownGesture)
                p->beginChangeGesture();
            p->setValueNotifyingHost (target);
            if (ownGesture)
                p->endChangeGesture();
        }
        // The parameters are already written, so the slider only follows the active band; a
        // notification would send the value round again.
        if (auto* active = tree.getParameter (activeBandParameter (id)))
            control->setValue (active->convertFrom0to1 (active->getValue()), juce::dontSendNotification);
        processor.autoGainResetRequests.fetch_add (1);
        return;
    }

    const auto parameterId = slot < 0 ? id : activeBandParameter (id);
    auto* p = tree.getParameter (parameterId);
    if (p == nullptr)
        return;
    const float target = GraveloxPresetStore::resetValue (*p, parameterId, values.get());
    // The attachment writes without a gesture outside a drag; inside one (a double-click's second press) the
    // drag's gesture holds the write.
    const bool ownGesture = p->getValue() != target && ! dragTracker.dragging.contains (control);
    if (ownGesture)
        p->beginChangeGesture();
    // The target is normalised, but the slider works in plain units. The synchronous notification
    // makes the attachment write before the gesture is closed below.
    control->setValue (p->convertFrom0to1 (target), juce::sendNotificationSync);
    if (ownGesture)
        p->endChangeGesture();
}
