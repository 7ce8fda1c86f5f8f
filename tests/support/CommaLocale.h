#pragma once

#include <clocale>
#include <cstdlib>
#include <locale>
#include <string>

namespace GraveloxTest
{
/** Decimal comma, full stop between thousands: the numbers of a German host. */
struct CommaNumpunct : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

/** The C locale's numbers as a host under de_DE sets them, when the machine has such a locale: the build's
    generated one (GRAVELOX_TEST_LOCALE_DIR), then the system's. Empty when none is available. */
inline std::string commaCLocaleName()
{
#ifdef GRAVELOX_TEST_LOCALE_DIR
    setenv ("LOCPATH", GRAVELOX_TEST_LOCALE_DIR, 1); // read by every later setlocale
#endif
    const std::string saved = std::setlocale (LC_NUMERIC, nullptr);
    std::string found;
    for (const char* name : { "de_DE.UTF-8", "de_DE.utf8", "de_DE.ISO-8859-1", "de_DE" })
    {
        if (std::setlocale (LC_NUMERIC, name) != nullptr && *std::localeconv()->decimal_point == ',')
        {
            found = name;
            break;
        }
    }
    std::setlocale (LC_NUMERIC, saved.c_str());
    return found;
}

/** Sets a decimal-comma global C++ locale (built here, so no installed locale is needed) and, when cLocale is
    not empty, the C locale's numbers, as a host may; both are put back on destruction. */
class ScopedCommaLocale
{
public:
    explicit ScopedCommaLocale (const std::string& cLocale)
        : previousC (std::setlocale (LC_ALL, nullptr))
        , previous (std::locale::global (std::locale (std::locale::classic(), new CommaNumpunct)))
    {
        if (! cLocale.empty())
            std::setlocale (LC_NUMERIC, cLocale.c_str());
    }

    ~ScopedCommaLocale()
    {
        std::locale::global (previous); // a named locale sets the C locale too: the C one goes back last
        std::setlocale (LC_ALL, previousC.c_str());
    }

    ScopedCommaLocale (const ScopedCommaLocale&) = delete;
    ScopedCommaLocale& operator= (const ScopedCommaLocale&) = delete;

private:
    std::string previousC;
    std::locale previous;
};
} // namespace GraveloxTest
