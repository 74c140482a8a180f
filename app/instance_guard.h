#pragma once
// Lets one copy of the tool run per user and login. The system drops the guard however the
// process ends, so a crashed copy never blocks the next one.

#include <string>

// Takes the guard of the given name and keeps it for the life of the process. False when
// another live process holds it. Any other failure lets the caller go on, as having no guard
// is better than refusing to start.
//
// On Linux the guard is a lock that the kernel holds for the process, in $XDG_RUNTIME_DIR,
// or in the user's cache folder when that is unset or open to others, or in ~/.cache/Kestrov
// when the cache folder is another's too, or at last in the home folder itself, so no other
// user can take it away or hold it. On Windows it is a named section of the logon session.
bool acquireInstanceGuard(const std::string& name);
