#pragma once

#include "ui/panels/PresetBrowser.h"
#include "ui/panels/PresetSelector.h"
#include "ui/panels/PresetSelectorMenuLNF.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>
#include <utility>
#include <vector>

namespace GraveloxTest
{
/** Records every hook call of a preset bar and answers as configured. */
struct PresetHookRecorder
{
    std::vector<std::pair<int, juce::String>> loads;
    std::vector<std::pair<juce::String, bool>> saves;
    juce::StringArray deletes, protectedAsked, lookedUp;
    int opened = 0, restored = 0, listed = 0;
    bool loadAnswer = true, saveAnswer = true;
    juce::StringArray list, folders, protectedNames;
    juce::String existing; ///< answer of lookUpExistingPreset

    void bind (PresetSelector& bar)
    {
        bar.onLoadPreset = [this] (int i, const juce::String& p)
        {
            loads.emplace_back (i, p);
            return loadAnswer;
        };
        bar.onSavePreset = [this] (const juce::String& n, bool o)
        {
            saves.emplace_back (n, o);
            return saveAnswer;
        };
        bar.onDeletePreset = [this] (const juce::String& n)
        {
            deletes.add (n);
            return true;
        };
        bar.isPresetProtected = [this] (const juce::String& n)
        {
            protectedAsked.add (n);
            return protectedNames.contains (n);
        };
        bar.lookUpExistingPreset = [this] (const juce::String& n)
        {
            lookedUp.add (n);
            return existing;
        };
        bar.listPresets = [this]
        {
            ++listed;
            return list;
        };
        bar.listFolders = [this] { return folders; };
        bar.onOpenPresetFolder = [this] { ++opened; };
        bar.onRestoreFactoryPresets = [this] { ++restored; };
    }
};

inline void pump (int milliseconds = 40)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Every component on the desktop and below it for which test holds. */
template <typename T> std::vector<T*> findOnDesktop()
{
    std::vector<T*> found;
    std::function<void (juce::Component&)> walk = [&] (juce::Component& c)
    {
        if (auto* t = dynamic_cast<T*> (&c))
            found.push_back (t);
        for (auto* child : c.getChildren())
            walk (*child);
    };
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i))
            walk (*c);
    return found;
}

/** The desktop window that holds the open confirmation menu's header items, or null. */
inline juce::Component* openMenuWindow()
{
    auto headers = findOnDesktop<PresetSelector::MenuLNF::HeaderItem>();
    if (headers.empty())
        return nullptr;
    return headers.front()->getTopLevelComponent();
}

/** Header texts of the open confirmation menu, in order. */
inline juce::StringArray openMenuHeaders()
{
    juce::StringArray texts;
    for (auto* h : findOnDesktop<PresetSelector::MenuLNF::HeaderItem>())
        texts.add (h->text);
    return texts;
}

/** Picks a menu result through the keyboard: n downs then Return (n = 0: Escape). */
inline void chooseInOpenMenu (int downs)
{
    auto* window = openMenuWindow();
    if (window == nullptr)
        return;
    if (downs == 0)
    {
        window->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    }
    else
    {
        for (int i = 0; i < downs; ++i)
            window->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        window->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    }
    pump();
}

/** Outside a standalone application JUCE leaves Xlib's default error handler in place, which ends the
    process on the first X error (Xvfb lacks some window-manager atoms). Installs one that ignores errors. */
inline void ignoreXErrors()
{
    static const bool done = []
    {
        using Handler = int (*) (void*, void*);
        if (void* x11 = dlopen ("libX11.so.6", RTLD_LAZY))
            if (auto set = (Handler (*) (Handler))dlsym (x11, "XSetErrorHandler"))
                set ([] (void*, void*) { return 0; });
        return true;
    }();
    juce::ignoreUnused (done);
}

/** True when pop-ups can open: an X display (run under xvfb-run). */
inline bool haveDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

/** A bar on the desktop inside a parent, as the editor's header holds it. */
struct DesktopBar
{
    explicit DesktopBar (int width = 400, int height = 36)
    {
        ignoreXErrors();
        parent.setBounds (100, 100, width + 200, height + 40);
        bar.setBounds (100, 20, width, height);
        parent.addAndMakeVisible (bar);
        if (! haveDisplay())
            return;
        parent.addToDesktop (0);
        parent.setVisible (true);
    }
    ~DesktopBar()
    {
        if (parent.isOnDesktop())
            parent.removeFromDesktop();
    }

    bool hasPeer() const { return haveDisplay() && parent.getPeer() != nullptr; }

    juce::Component parent;
    PresetSelector bar;
};
} // namespace GraveloxTest
