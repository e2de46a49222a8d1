// Saves and restores what the guarded tests change on a machine given to them.
#pragma once

#include "platform/win32/WindowsHeaders.h"

#include <taskschd.h>

#include <string>

namespace probe {

// Saves into FOLDER (made if missing); ROOT is the 2.0 root folder, or null without one.
// Prints one line; 0 when everything was saved.
int SaveMachine(const std::wstring& folder, ITaskFolder* root);

// Puts back what SaveMachine saved in FOLDER. Prints one line; 0 when everything was put back.
int RestoreMachine(const std::wstring& folder, ITaskFolder* root);

}  // namespace probe
