// Ostrel's grant declaration and its resolution against the permission catalogue: which
// commands the "main" window may call, from the start page and from the remote application's
// https origins, plus the opener's global scope; and the access authority assembled from them.
// Resolution runs once at start-up; a malformed pattern or a reference to nothing is fatal.
#pragma once

#include <string_view>

#include "veneer/acl.hpp"
#include "veneer/authority.hpp"

namespace ostrel {

// The declaration, with its four remote origin patterns built on the remote host.
veneer::CapabilityGrant grant_declaration(std::string_view remote_host);

struct ResolvedGrants {
    veneer::GrantTable allowed;
    veneer::GrantTable denied;
    veneer::CommandScopes command_scopes;
    veneer::GlobalScopes global_scopes;
};

// Resolves every permission reference ("default", an entry, a group; "key:id" members name
// another manifest) and gives each command it allows one group of grants, one grant per origin.
ResolvedGrants resolve_grants(const veneer::PermissionCatalogue& catalogue,
                              const veneer::CapabilityGrant& declaration);

veneer::AccessAuthority build_access_authority(veneer::PermissionCatalogue catalogue,
                                               std::string_view remote_host);

}  // namespace ostrel
