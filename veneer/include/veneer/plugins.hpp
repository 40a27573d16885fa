// The shell's plugins: the system opener, native dialogs and the file system.
//
// The grants give pages the fs commands without any path scope, so the only files they may open
// or write are those the user chose in a save dialog during this run. The dialog plugin records
// each choice in a ChosenFiles object and the fs plugin consults the same object: register both
// with one shared instance.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "veneer/app.hpp"
#include "veneer/result.hpp"

namespace veneer::plugins {

// The files the user chose in a save dialog, by canonical path (the real path of the folder
// and the file's own name, so ".." and symbolic links in the folder part cannot reach another
// file). Safe to use from any thread.
class ChosenFiles {
  public:
    // Records the user's choice; a path whose folder cannot be resolved is not recorded.
    void add(std::string_view path);
    // The canonical path when `path` names a chosen file; an error saying why not otherwise.
    Result<std::string> allowed(std::string_view path) const;

  private:
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> canonical_;
};

Plugin opener();
Plugin dialog(std::shared_ptr<ChosenFiles> chosen);
Plugin fs(std::shared_ptr<ChosenFiles> chosen);

// The system's opener program.
inline constexpr const char* system_opener = "/usr/bin/xdg-open";

}  // namespace veneer::plugins
