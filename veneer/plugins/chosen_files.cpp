/*
 * Records the canonical paths of files the user chose and checks later paths against them in the
 * same canonical form, so two spellings of one file match.
 */
#include "file_paths.hpp"
#include "veneer/plugins.hpp"

namespace veneer::plugins {

void ChosenFiles::add(std::string_view path) {
    auto canonical = canonical_file_path(path);
    if (!canonical)
        return;
    const std::lock_guard lock(mutex_);
    canonical_.insert(std::move(canonical).value());
}

Result<std::string> ChosenFiles::allowed(std::string_view path) const {
    auto canonical = canonical_file_path(path);
    if (!canonical)
        return canonical.error();
    const std::lock_guard lock(mutex_);
    if (!canonical_.contains(canonical.value())) {
        return make_error("Not allowed to use the path " + std::string(path) +
                          ": only a file chosen in a save dialog may be opened or written");
    }
    // Answers the canonical form rather than the caller's spelling, so the file later opened is
    // the one checked.
    return canonical;
}

}  // namespace veneer::plugins
