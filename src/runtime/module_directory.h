// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

// The real folder (links resolved) that holds the module's own shared object, without the final
// slash. False when the module's path cannot be read.
bool GetModuleDirectory(std::string* out);
