// The file that holds a download's name in the download folder until the download fills it.
#pragma once

#include <optional>
#include <string>

#include "download_folder.hpp"

namespace veneer {

struct ClaimedFile {
    std::string path;  // the engine writes the download here
    FileIdentity identity;

    // Still the file this download made, not one that took the free name later.
    bool is_ours() const;
};

// Creates the first free name of "name", "name (1)", ... inside `folder` (by its descriptor, so
// that no link swapped in since the folder was opened redirects it), empty, so that no other
// download or program takes it meanwhile. None when no name is free or when the folder's path no
// longer leads to the file made: the engine, which writes by path, would write elsewhere.
std::optional<ClaimedFile> claim_download_file(const DownloadFolder& folder,
                                               const std::string& name);

}  // namespace veneer
