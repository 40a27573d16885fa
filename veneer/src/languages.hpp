// The user's preferred languages as web language tags, from the locale names the desktop sets
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, as g_get_language_names() lists them).
#pragma once

#include <span>
#include <string>
#include <vector>

namespace veneer {

// "es_ES.UTF-8" and "es_ES@euro" become "es-ES"; the "C" and "POSIX" locales, and names that
// are no language, are dropped; the order is kept and each tag appears once.
std::vector<std::string> language_tags(std::span<const char* const> locale_names);

}  // namespace veneer
