/*
 * Gives the test process a throwaway home under /tmp, remembering its path in a function-local
 * string so that it can be removed at the end.
 */
#include "support/TestEnvironment.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace GraveloxTest
{
namespace
{
std::string& homePath()
{
    static std::string path;
    return path;
}
} // namespace

const std::string& temporaryHome()
{
    return homePath();
}

void useTemporaryHome()
{
    char pattern[] = "/tmp/gravelox-test-XXXXXX";
    // mkdtemp replaces the X's in place with a unique suffix, so pattern must be a writable array.
    if (mkdtemp (pattern) == nullptr)
        throw std::runtime_error ("cannot create a temporary home");
    homePath() = pattern;
    const auto data = homePath() + "/data";
    std::filesystem::create_directories (data);
    setenv ("HOME", homePath().c_str(), 1);
    setenv ("XDG_DATA_HOME", data.c_str(), 1);
}

void removeTemporaryHome()
{
    // An empty path means no home was created, so there is nothing to delete.
    if (! homePath().empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all (homePath(), ignored);
    }
}
} // namespace GraveloxTest
