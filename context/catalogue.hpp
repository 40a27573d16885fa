// Ostrel's permission catalogue: the 14 manifests of named permissions, groups and default sets
// that the shell's command families and plugins define. The whole catalogue is static data laid
// out at compile time, so getting it allocates nothing and parses nothing.
#pragma once

#include "veneer/acl.hpp"

namespace ostrel {

veneer::PermissionCatalogue permission_catalogue();

}  // namespace ostrel
