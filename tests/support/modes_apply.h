#pragma once
// A node this user may not open, for tests run as root.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// Root opens any node whatever its mode; for as long as this lives, this thread (the
// window's) is held to the modes like any user.
class ModesApply {
public:
    ModesApply() {
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct held[2] = {saved_[0], saved_[1]};
        held[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        changed_ = ::syscall(SYS_capset, &header_, held) == 0;
    }
    ~ModesApply() {
        if (changed_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    ModesApply(const ModesApply&) = delete;
    ModesApply& operator=(const ModesApply&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool changed_ = false;
};
