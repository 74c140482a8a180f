#include "instance_guard.h"

#include <windows.h>

// A named section of the paging file: the system drops it with the last process that holds
// it, however that process ends. Its name has no namespace prefix, so it belongs to the
// logon session. The handle is never closed, so the section lasts as long as this process.
bool acquireInstanceGuard(const std::string& name) {
    const HANDLE section =
        ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1024, name.c_str());
    return !(section && ::GetLastError() == ERROR_ALREADY_EXISTS);
}
