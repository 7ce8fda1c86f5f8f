/*
 * Turns preset names into files of the library folder and back, and defines which names are valid.
 * Scanning walks the folder tree and keeps one spelling of each name, using upper-case keys to
 * spot those that differ only in letter case. Typed names are trimmed and given forward slashes,
 * then matched against a fresh scan and, failing that, against the factory table. Resolving a name
 * checks its form first and then follows it folder by folder, refusing symbolic links. A resolved
 * file need not exist, so callers test for it themselves.
 */
#include "presets/GraveloxPresetStore.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

namespace GraveloxPresetStore
{
namespace
{
// The library folder is depth 0, so a preset at depth 16 has 16 folders and a leaf, the 17
// components validPresetPath allows.
constexpr int maxScanDepth = 16;
// Leaves room for the leaf: 460 + 1 for the slash + 48 = 509 characters, within the 512 of
// validPresetPath.
constexpr int maxFolderPathLength = 460;
const char* const presetExtension = ".graveloxpreset";

// Letters, digits and letter case follow one fixed rule on every host, whatever the host's locale.
locale_t characterLocale()
{
    // Opened once and kept for the life of the process. If none of the names can be opened this
    // stays 0, and the functions below use the standard calls, which follow the process's current
    // locale.
    static const locale_t locale = []
    {
        for (const char* name : { "C.UTF-8", "C.utf8", "en_US.UTF-8" })
            if (auto l = ::newlocale (LC_CTYPE_MASK, name, (locale_t)0))
                return l;
        return (locale_t)0;
    }();
    return locale;
}

juce::juce_wchar toUpper (juce::juce_wchar c)
{
    const auto l = characterLocale();
    return (juce::juce_wchar) (l != (locale_t)0 ? ::towupper_l ((wint_t)c, l) : std::towupper ((wint_t)c));
}

bool isLetterOrDigit (juce::juce_wchar c)
{
    const auto l = characterLocale();
    return (l != (locale_t)0 ? ::iswalnum_l ((wint_t)c, l) : std::iswalnum ((wint_t)c)) != 0;
}

bool isSpace (juce::juce_wchar c)
{
    const auto l = characterLocale();
    return (l != (locale_t)0 ? ::iswspace_l ((wint_t)c, l) : std::iswspace ((wint_t)c)) != 0;
}

// Key for comparing and sorting names without regard to case: "Drums/Kick" and "drums/kick" both
// give "DRUMS/KICK". Each character maps to exactly one, so the length does not change.
juce::String upperKey (const juce::String& s)
{
    std::vector<juce::juce_wchar> upper;
    upper.reserve ((size_t)s.length() + 1);
    for (auto p = s.getCharPointer(); ! p.isEmpty();)
        upper.push_back (toUpper (p.getAndAdvance()));
    // The string below is built from a bare pointer and ends at this zero.
    upper.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (upper.data()));
}

juce::String trimmed (const juce::String& s)
{
    auto start = s.getCharPointer();
    while (! start.isEmpty() && isSpace (*start))
        ++start;
    auto end = s.getCharPointer().findTerminatingNull();
    // Stopping at start makes a string of nothing but spaces come out empty.
    while (end > start && isSpace (*(end - 1)))
        --end;
    return juce::String (start, end);
}

bool isTrimmed (const juce::String& s)
{
    return s.isEmpty() || (! isSpace (s[0]) && ! isSpace (s.getLastCharacter()));
}

// Hashes the exact text; sets ignore case only because their entries are made with upperKey.
struct StringHash
{
    size_t operator() (const juce::String& s) const noexcept { return (size_t)s.hashCode64(); }
};

using KeySet = std::unordered_set<juce::String, StringHash>;

juce::File childOf (const juce::File& folder, const juce::String& name)
{
    // Joined as text: File::getChildFile would read a leading '~' as a home folder.
    return juce::File (folder.getFullPathName() + "/" + name);
}

// With both flags false an entry is an ordinary file or any other kind that is neither folder nor
// link.
struct FolderEntry
{
    juce::String name;
    bool isFolder;
    bool isLink;
};

// One folder's entries in the order the file system delivers them; links are reported, not followed.
std::vector<FolderEntry> listFolder (const juce::File& folder)
{
    std::vector<FolderEntry> entries;
    DIR* dir = ::opendir (folder.getFullPathName().toRawUTF8());
    // A folder that cannot be opened looks the same as an empty one.
    if (dir == nullptr)
        return entries;
    while (const auto* e = ::readdir (dir))
    {
        if (std::strcmp (e->d_name, ".") == 0 || std::strcmp (e->d_name, "..") == 0)
            continue;
        auto type = e->d_type;
        // Some file systems do not report the type with the entry, so it is read separately,
        // without following a link. An entry that has vanished by then is left out.
        if (type == DT_UNKNOWN)
        {
            struct stat info
            {
            };
            if (::fstatat (::dirfd (dir), e->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISLNK (info.st_mode) ? DT_LNK : (S_ISDIR (info.st_mode) ? DT_DIR : DT_REG);
        }
        entries.push_back ({ juce::String::fromUTF8 (e->d_name), type == DT_DIR, type == DT_LNK });
    }
    ::closedir (dir);
    return entries;
}

struct Scan
{
    juce::StringArray& names;
    juce::StringArray& folders;
    KeySet nameKeys;
    KeySet folderKeys;
};

// Adds a folder's presets first and then descends. The listing is complete and its directory
// closed before the recursion, so depth does not add open descriptors.
void scanFolder (const juce::File& folder, const juce::String& prefix, Scan& scan, int depth)
{
    if (depth > maxScanDepth)
        return;

    const auto entries = listFolder (folder);
    for (const auto& entry : entries)
    {
        if (entry.isFolder || entry.isLink || ! entry.name.endsWith (presetExtension))
            continue;
        const auto name = prefix + entry.name.dropLastCharacters ((int)std::strlen (presetExtension));
        // A top-level "Init" file is passed over because getPresetNames puts that name in its list
        // itself; "Drums/Init" is an ordinary preset.
        if (! validPresetPath (name) || equalsIgnoreCase (name, "Init"))
            continue;
        // Of names that differ only in case, the first one delivered by the file system is kept.
        if (scan.nameKeys.insert (upperKey (name)).second)
            scan.names.add (name);
    }

    if (depth == maxScanDepth)
        return;

    for (const auto& entry : entries)
    {
        if (! entry.isFolder || ! validFolderName (entry.name))
            continue;
        const auto rel = prefix + entry.name;
        // A folder whose key is already known is skipped with everything in it, so presets in a
        // second "drums" beside "Drums" are not listed.
        if (rel.length() > maxFolderPathLength || ! scan.folderKeys.insert (upperKey (rel)).second)
            continue;
        scan.folders.add (rel);
        scanFolder (childOf (folder, entry.name), rel + "/", scan, depth + 1);
    }
}

// Makes " Drums\Kick " into "Drums/Kick".
juce::String normalisedTyped (const juce::String& typed)
{
    return trimmed (typed).replaceCharacter ('\\', '/');
}
} // namespace

bool equalsIgnoreCase (const juce::String& a, const juce::String& b)
{
    auto p = a.getCharPointer();
    auto q = b.getCharPointer();
    for (;;)
    {
        // Both pointers advance together and the loop ends at the first terminator: a shorter
        // string differs there and gives false, so neither is read past its end.
        const auto c = p.getAndAdvance();
        const auto d = q.getAndAdvance();
        if (c != d && toUpper (c) != toUpper (d))
            return false;
        if (c == 0)
            return true;
    }
}

juce::File presetDirectory()
{
    juce::File base;
    const char* xdg = std::getenv ("XDG_DATA_HOME");
    // An unset, empty or relative value is ignored in favour of ~/.local/share. The folder is not
    // created here.
    if (xdg != nullptr && xdg[0] == '/')
        base = juce::File (juce::String::fromUTF8 (xdg));
    else
        base = childOf (childOf (juce::File::getSpecialLocation (juce::File::userHomeDirectory), ".local"), "share");
    return childOf (childOf (childOf (base, "Torvindal"), "Gravelox"), "Presets");
}

// Also refuses what Windows reserves, so a library can be copied there: its special characters, a
// trailing dot and the device names.
bool validFolderName (const juce::String& name)
{
    const int length = name.length();
    if (length == 0 || length > 128 || ! isTrimmed (name))
        return false;
    if (name == "." || name == ".." || name.endsWithChar ('.'))
        return false;
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c < 32 || juce::CharPointer_ASCII ("<>:\"/\\|?*").indexOf (c) >= 0)
            return false;
    }
    // The device name counts even with an extension: "con.old" has the stem "CON" and is refused.
    // "COM1" is refused as well, but "COM0" and "COM10" pass.
    const auto stem = upperKey (name.upToFirstOccurrenceOf (".", false, false));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return false;
    if (stem.length() == 4 && (stem.startsWith ("COM") || stem.startsWith ("LPT")) && stem[3] >= '1' && stem[3] <= '9')
        return false;
    return true;
}

// Accepts a relative path of up to 16 folders and a leaf without its extension. The leaf is held
// to stricter rules than the folders: "R&B/Kick" is valid, "Drums/R&B" is not.
bool validPresetPath (const juce::String& name)
{
    const int length = name.length();
    if (length == 0 || length > 512 || name.startsWithChar ('/') || name.endsWithChar ('/') || name.contains ("//"))
        return false;

    juce::StringArray components;
    components.addTokens (name, "/", {});
    if (components.size() < 1 || components.size() > 17)
        return false;
    for (int i = 0; i < components.size() - 1; ++i)
        if (! validFolderName (components[i]))
            return false;

    const auto& leaf = components[components.size() - 1];
    if (leaf.isEmpty() || leaf.length() > 48 || ! isTrimmed (leaf))
        return false;
    for (auto p = leaf.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (! isLetterOrDigit (c) && c != ' ' && c != '-' && c != '_')
            return false;
    }
    // After the tests above this can only refuse device names such as "CON".
    return validFolderName (leaf);
}

// Appends to the arrays it is given. Their present entries are entered as keys first, so they win
// over scanned names that differ only in case, and a folder already in folders is not entered
// again.
void scanLibrary (const juce::File& folder, const juce::String& prefix, juce::StringArray& names,
                  juce::StringArray& folders, int depth)
{
    Scan scan{ names, folders, {}, {} };
    for (const auto& n : names)
        scan.nameKeys.insert (upperKey (n));
    for (const auto& f : folders)
        scan.folderKeys.insert (upperKey (f));
    scanFolder (folder, prefix, scan, depth);
}

void sortNames (juce::StringArray& names)
{
    // Keys are made once per name instead of in every comparison. Names with equal keys have no
    // fixed order.
    std::vector<std::pair<juce::String, juce::String>> keyed;
    keyed.reserve ((size_t)names.size());
    for (const auto& n : names)
        keyed.emplace_back (upperKey (n), n);
    std::sort (keyed.begin(), keyed.end(), [] (const auto& a, const auto& b) { return a.first.compare (b.first) < 0; });
    names.clearQuick();
    for (auto& k : keyed)
        names.add (std::move (k.second));
}

// Reads the disk on every call. "Init" comes first whether or not a file of that name exists, then
// presets in folders, then those at the top level.
juce::StringArray getPresetNames()
{
    juce::StringArray names, folders;
    scanLibrary (presetDirectory(), {}, names, folders, 0);

    juce::StringArray inFolders, topLevel;
    for (const auto& n : names)
        (n.containsChar ('/') ? inFolders : topLevel).add (n);
    sortNames (inFolders);
    sortNames (topLevel);

    juce::StringArray list ("Init");
    list.addArray (inFolders);
    list.addArray (topLevel);
    return list;
}

// Returns the library's own spelling, or an empty string when nothing matches.
juce::String findExistingPresetName (const juce::String& typed)
{
    const auto wanted = normalisedTyped (typed);
    for (const auto& n : getPresetNames())
        if (equalsIgnoreCase (n, wanted))
            return n;
    return {};
}

// An empty File means the name is invalid or its path is refused; otherwise the file may still be
// missing. Folders are matched in any letter case, but the leaf is used as spelled, so a caller
// that wants an existing file passes the spelling found by a lookup.
juce::File resolvePresetFile (const juce::String& name)
{
    if (! validPresetPath (name))
        return {};

    juce::StringArray components;
    components.addTokens (name, "/", {});

    auto current = presetDirectory();
    for (int i = 0; i < components.size() - 1; ++i)
    {
        auto child = childOf (current, components[i]);
        // The exact spelling wins; the folder is searched only when that is absent. A link whose
        // target is missing does not count as existing, hence the separate test.
        if (! child.exists() && ! child.isSymbolicLink() && current.isDirectory())
        {
            for (const auto& entry : listFolder (current))
            {
                // A link counts here so that a folder reached through it is refused below.
                if ((entry.isFolder || entry.isLink) && equalsIgnoreCase (entry.name, components[i]))
                {
                    child = childOf (current, entry.name);
                    break;
                }
            }
        }
        // A folder that does not exist yet passes, so a path for a new preset can be built before
        // its folders are.
        if (child.isSymbolicLink() || (child.exists() && ! child.isDirectory()))
            return {};
        current = child;
    }

    auto file = childOf (current, components[components.size() - 1] + presetExtension);
    if (file.isSymbolicLink())
        return {};
    return file;
}

// Tries "Init", then the library, then the factory table, so an installed preset wins over a
// factory alias.
juce::String canonicalPresetName (const juce::String& name)
{
    const auto h = normalisedTyped (name);
    if (equalsIgnoreCase (h, "Init"))
        return "Init";
    if (auto found = findExistingPresetName (h); found.isNotEmpty())
        return found;

    for (auto* record = factoryPresetsBegin(); record->name != nullptr; ++record)
    {
        const juce::String full (record->name);
        const auto rel = installedName (*record);
        const auto leaf = rel.fromLastOccurrenceOf ("/", false, false);
        // For an installed name "Drums/Hot Snare" this accepts "Factory/Drums/Hot Snare", "Hot
        // Snare", "Hot Snare (Factory)" and "Drums/Hot Snare (Factory)". When two records share a
        // leaf, the earlier one in the table is taken.
        if (equalsIgnoreCase (h, full) || equalsIgnoreCase (h, "Factory/" + rel) || equalsIgnoreCase (h, leaf) ||
            equalsIgnoreCase (h, leaf + " (Factory)") || equalsIgnoreCase (h, rel + " (Factory)"))
        {
            const auto found = findExistingPresetName (rel);
            return found.isNotEmpty() ? found : rel;
        }
    }
    // An unknown name comes back only trimmed and with forward slashes, neither validated nor
    // known to exist.
    return h;
}
} // namespace GraveloxPresetStore
