#pragma once

#include <string>

namespace GraveloxTest
{
/** The temporary folder HOME and XDG_DATA_HOME point at for this test process. */
const std::string& temporaryHome();

/** Creates a fresh temporary home and points HOME and XDG_DATA_HOME at it. */
void useTemporaryHome();

/** Removes the temporary home again. */
void removeTemporaryHome();
} // namespace GraveloxTest
