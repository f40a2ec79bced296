// What the start-up asks of the system about the things the host and the
// SysOp handed the door.
#include <fcntl.h>

#include "doorkit/platform.h"

namespace twk {

bool DescriptorOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) >= 0; }

}  // namespace twk
