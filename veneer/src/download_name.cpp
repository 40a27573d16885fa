#include "download_name.hpp"

namespace veneer {
namespace {

// Room for " (999)" within the 255 bytes a file name may have.
constexpr std::size_t longest_name = 240;

bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// The extension, from its dot, when there is one that is not the whole name.
std::string_view extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view{} : name.substr(dot);
}

// Shortens `text` to at most `size` bytes without cutting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t size) {
    if (text.size() <= size)
        return text;
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80)
        --size;
    return text.substr(0, size);
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
    const auto slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos)
        suggested.remove_prefix(slash + 1);
    std::string name;
    for (char c : suggested) {
        if (!is_control(static_cast<unsigned char>(c)))
            name += c;
    }
    const auto first = name.find_first_not_of(' ');
    const auto last = name.find_last_not_of(' ');
    name = first == std::string::npos ? std::string{} : name.substr(first, last - first + 1);
    if (name.empty() || name == "." || name == "..")
        return "download";
    if (name.size() > longest_name) {
        std::string_view extension = extension_of(name);
        if (extension.size() > longest_name / 4)
            extension = {};
        const std::string_view stem(name.data(), name.size() - extension.size());
        name = std::string(utf8_prefix(stem, longest_name - extension.size())) +
               std::string(extension);
    }
    return name;
}

std::string numbered_download_name(std::string_view name, unsigned n) {
    if (n == 0)
        return std::string(name);
    const std::string_view extension = extension_of(name);
    const std::string_view stem = name.substr(0, name.size() - extension.size());
    return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension);
}

}  // namespace veneer
