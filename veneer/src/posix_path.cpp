#include "posix_path.hpp"

#include <vector>

namespace veneer::posix_path {

namespace {

std::string_view without_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

// The path's components after "." and ".." are resolved; ".." that climbs above the start of a
// relative path is kept, above the root it is dropped.
std::vector<std::string_view> resolved_components(std::string_view path, bool absolute) {
    std::vector<std::string_view> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view component = path.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".")
            continue;
        if (component == "..") {
            if (!components.empty() && components.back() != "..") {
                components.pop_back();
            } else if (!absolute) {
                components.push_back(component);
            }
            continue;
        }
        components.push_back(component);
    }
    return components;
}

std::string joined(const std::vector<std::string_view>& components) {
    std::string text;
    for (const std::string_view component : components) {
        if (!text.empty())
            text += '/';
        text += component;
    }
    return text;
}

}  // namespace

bool is_absolute(std::string_view path) {
    return path.starts_with('/');
}

std::string normalize(std::string_view path) {
    if (path.empty())
        return ".";
    const bool absolute = is_absolute(path);
    const bool trailing_slash = path.ends_with('/');
    std::string body = joined(resolved_components(path, absolute));
    if (body.empty())
        return absolute ? "/" : (trailing_slash ? "./" : ".");
    if (trailing_slash)
        body += '/';
    return absolute ? "/" + body : body;
}

std::string join(std::span<const std::string> parts) {
    std::string text;
    for (const std::string& part : parts) {
        if (part.empty())
            continue;
        if (!text.empty())
            text += '/';
        text += part;
    }
    return normalize(text);
}

std::string resolve(std::span<const std::string> parts, std::string_view cwd) {
    std::string text;
    bool absolute = false;
    for (auto part = parts.rbegin(); part != parts.rend() && !absolute; ++part) {
        if (part->empty())
            continue;
        text = text.empty() ? *part : *part + "/" + text;
        absolute = is_absolute(*part);
    }
    if (!absolute)
        text = text.empty() ? std::string(cwd) : std::string(cwd) + "/" + text;
    return "/" + joined(resolved_components(text, true));
}

std::string dirname(std::string_view path) {
    if (path.empty())
        return ".";
    path = without_trailing_slashes(path);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    const std::string_view parent = without_trailing_slashes(path.substr(0, slash));
    return parent.empty() ? "/" : std::string(parent);
}

std::string basename(std::string_view path, std::string_view suffix) {
    path = without_trailing_slashes(path);
    if (path == "/")
        return "/";
    std::string_view name = path.substr(path.rfind('/') + 1);  // npos + 1 is 0
    if (!suffix.empty() && name != suffix && name.ends_with(suffix))
        name.remove_suffix(suffix.size());
    return std::string(name);
}

std::string extname(std::string_view path) {
    const std::string name = basename(path);
    if (name.find_first_not_of('.') == std::string::npos)
        return "";
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return "";
    return name.substr(dot);
}

}  // namespace veneer::posix_path
