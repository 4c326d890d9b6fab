// The event kinds' edit dialogs ("Edit Event Parameters") as the entry points their DoEditValues
// calls.
#pragma once

namespace scheduler {

// Sets EditLaunchShowEvent and EditMediaEvent to the dialogs.
void InstallEventEditors();

} // namespace scheduler
