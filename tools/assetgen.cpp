// veneer-assetgen: turns a folder of pages into the C++ source of a static EmbeddedAssetTable.
//
//   veneer-assetgen --dir <folder> --output <file.cpp> --namespace <ns> --function <name>
//
// Every file becomes a brotli stream under the key "/" + its path inside the folder; every inline
// script of an HTML page gets the SHA-256 source expression that lets it run under the page's
// policy. The output depends only on the folder's contents, and is rewritten only when its text
// changes so that an unchanged folder recompiles nothing.
#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The standard window (not brotli's large-window extension), so any conforming decoder reads it.
constexpr int window_bits = 22;
constexpr std::string_view script_tag_name = "script";
constexpr std::string_view script_end_tag = "</script";

struct Options {
    fs::path dir;
    fs::path output;
    std::string name_space;
    std::string function;
};

struct Asset {
    std::string key;
    std::size_t original_size = 0;
    std::vector<std::uint8_t> stream;
    std::vector<std::string> script_hashes;
};

struct ChecksumDeleter {
    void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};
using Checksum = std::unique_ptr<GChecksum, ChecksumDeleter>;

struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using GlibText = std::unique_ptr<gchar, GFreeDeleter>;

// --- command line -------------------------------------------------------------------------

bool is_identifier(std::string_view text) {
    const auto is_start = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    const auto is_rest = [&](char c) { return is_start(c) || (c >= '0' && c <= '9'); };
    return !text.empty() && is_start(text.front()) &&
           std::all_of(text.begin(), text.end(), is_rest);
}

bool is_namespace_name(std::string_view text) {
    for (;;) {
        const std::size_t separator = text.find("::");
        if (!is_identifier(text.substr(0, separator))) {
            return false;
        }
        if (separator == std::string_view::npos) {
            return true;
        }
        text.remove_prefix(separator + 2);
    }
}

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    std::string dir;
    std::string output;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        std::string* target = flag == "--dir"         ? &dir
                              : flag == "--output"    ? &output
                              : flag == "--namespace" ? &options.name_space
                              : flag == "--function"  ? &options.function
                                                      : nullptr;
        if (target == nullptr || !target->empty()) {
            return std::nullopt;
        }
        *target = argv[i + 1];
    }
    if (argc % 2 == 0 || dir.empty() || output.empty() || !is_namespace_name(options.name_space) ||
        !is_identifier(options.function)) {
        return std::nullopt;
    }
    options.dir = dir;
    options.output = output;
    return options;
}

// --- reading the folder -------------------------------------------------------------------

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

struct FolderFile {
    std::string key;
    fs::path path;
};

// Sorted by key in byte order, the order in which the table is searched.
std::vector<FolderFile> list_folder(const fs::path& dir) {
    std::vector<FolderFile> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            files.push_back(
                {"/" + entry.path().lexically_relative(dir).generic_string(), entry.path()});
        }
    }
    std::sort(files.begin(), files.end(),
              [](const FolderFile& a, const FolderFile& b) { return a.key < b.key; });
    return files;
}

bool is_html_key(std::string_view key) {
    const std::size_t dot = key.rfind('.');
    if (dot == std::string_view::npos || key.find('/', dot) != std::string_view::npos) {
        return false;
    }
    std::string extension(key.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return extension == "html" || extension == "htm";
}

// --- compression --------------------------------------------------------------------------

std::optional<std::vector<std::uint8_t>> compress(std::string_view bytes) {
    const BrotliEncoderMode mode = g_utf8_validate_len(bytes.data(), bytes.size(), nullptr)
                                       ? BROTLI_MODE_TEXT
                                       : BROTLI_MODE_GENERIC;
    std::vector<std::uint8_t> stream(BrotliEncoderMaxCompressedSize(bytes.size()));
    std::size_t stream_size = stream.size();
    if (stream.empty() ||
        !BrotliEncoderCompress(BROTLI_MAX_QUALITY, window_bits, mode, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &stream_size,
                               stream.data())) {
        return std::nullopt;
    }
    stream.resize(stream_size);
    return stream;
}

// --- inline scripts of an HTML page -------------------------------------------------------

bool is_html_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool matches_at(std::string_view text, std::size_t at, std::string_view lower_word) {
    if (at > text.size() || text.size() - at < lower_word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < lower_word.size(); ++i) {
        if (ascii_lower(text[at + i]) != lower_word[i]) {
            return false;
        }
    }
    return true;
}

bool ends_tag_name(std::string_view text, std::size_t at) {
    return at < text.size() && (is_html_space(text[at]) || text[at] == '/' || text[at] == '>');
}

struct ScriptOpenTag {
    std::size_t content_begin = 0;
    bool has_src = false;
};

// Reads the attributes of an opening script tag from just after its name up to its ">".
std::optional<ScriptOpenTag> read_script_open_tag(std::string_view html, std::size_t at) {
    ScriptOpenTag tag;
    while (at < html.size()) {
        const char c = html[at];
        if (is_html_space(c) || c == '/') {
            ++at;
            continue;
        }
        if (c == '>') {
            tag.content_begin = at + 1;
            return tag;
        }
        const std::size_t name_begin = at++;
        while (at < html.size() && !is_html_space(html[at]) && html[at] != '/' && html[at] != '>' &&
               html[at] != '=') {
            ++at;
        }
        if (at - name_begin == 3 && matches_at(html, name_begin, "src")) {
            tag.has_src = true;
        }
        while (at < html.size() && is_html_space(html[at])) {
            ++at;
        }
        if (at >= html.size() || html[at] != '=') {
            continue;
        }
        ++at;
        while (at < html.size() && is_html_space(html[at])) {
            ++at;
        }
        if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
            const std::size_t closing_quote = html.find(html[at], at + 1);
            if (closing_quote == std::string_view::npos) {
                return std::nullopt;
            }
            at = closing_quote + 1;
        } else {
            while (at < html.size() && !is_html_space(html[at]) && html[at] != '>') {
                ++at;
            }
        }
    }
    return std::nullopt;
}

std::size_t find_script_end(std::string_view html, std::size_t from) {
    for (std::size_t at = html.find("</", from); at != std::string_view::npos;
         at = html.find("</", at + 2)) {
        if (matches_at(html, at, script_end_tag) &&
            ends_tag_name(html, at + script_end_tag.size())) {
            return at;
        }
    }
    return std::string_view::npos;
}

// The text of every script element without a src attribute, in document order, as stored.
// Comments are skipped, since a script inside one is never run.
std::vector<std::string_view> inline_scripts(std::string_view html) {
    std::vector<std::string_view> scripts;
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string_view::npos) {
        if (html.substr(at).starts_with("<!--")) {
            const std::size_t comment_end = html.find("-->", at + 4);
            if (comment_end == std::string_view::npos) {
                break;
            }
            at = comment_end + 3;
            continue;
        }
        const std::size_t name_end = at + 1 + script_tag_name.size();
        if (!matches_at(html, at + 1, script_tag_name) || !ends_tag_name(html, name_end)) {
            ++at;
            continue;
        }
        const std::optional<ScriptOpenTag> tag = read_script_open_tag(html, name_end);
        if (!tag) {
            break;
        }
        const std::size_t script_end = find_script_end(html, tag->content_begin);
        if (script_end == std::string_view::npos) {
            break;
        }
        if (!tag->has_src) {
            scripts.push_back(html.substr(tag->content_begin, script_end - tag->content_begin));
        }
        at = script_end + script_end_tag.size();
    }
    return scripts;
}

// The web view hashes a script as its parser sees it, after every CR LF and lone CR of the
// document has become LF; a page saved with CR LF line ends must be hashed the same way.
std::string with_parsed_line_ends(std::string_view text) {
    std::string normalized;
    normalized.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            normalized += text[i];
            continue;
        }
        normalized += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
        }
    }
    return normalized;
}

std::string sha256_source(std::string_view text) {
    const Checksum checksum(g_checksum_new(G_CHECKSUM_SHA256));
    g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(text.data()),
                      static_cast<gssize>(text.size()));
    std::uint8_t digest[32];
    gsize digest_size = sizeof digest;
    g_checksum_get_digest(checksum.get(), digest, &digest_size);
    const GlibText encoded(g_base64_encode(digest, digest_size));
    return "'sha256-" + std::string(encoded.get()) + "'";
}

// --- the generated source -----------------------------------------------------------------

std::string cpp_string_view(std::string_view text) {
    static constexpr char octal_digits[] = "01234567";
    std::string literal = "std::string_view(\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\' && c != '?') {
            literal += c;
        } else {
            literal += '\\';
            literal += octal_digits[(byte >> 6) & 7];
            literal += octal_digits[(byte >> 3) & 7];
            literal += octal_digits[byte & 7];
        }
    }
    literal += "\", " + std::to_string(text.size()) + ")";
    return literal;
}

void write_bytes(std::ostream& out, std::span<const std::uint8_t> bytes) {
    static constexpr char hex_digits[] = "0123456789abcdef";
    constexpr std::size_t bytes_per_line = 16;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out << (i % bytes_per_line == 0 ? "\n    " : " ") << "0x" << hex_digits[bytes[i] >> 4]
            << hex_digits[bytes[i] & 15] << ',';
    }
    out << '\n';
}

std::string render_source(const Options& options, const std::vector<Asset>& assets) {
    std::ostringstream out;
    out << "// Generated by veneer-assetgen; do not edit.\n"
           "#include <cstdint>\n"
           "#include <span>\n"
           "#include <string_view>\n"
           "\n"
           "#include \"veneer/assets.hpp\"\n"
           "\n"
        << "namespace " << options.name_space << " {\n"
        << "namespace {\n";

    for (std::size_t i = 0; i < assets.size(); ++i) {
        out << "\n// " << assets[i].original_size << " bytes, stored as " << assets[i].stream.size()
            << "\nconstexpr std::uint8_t stored_" << i << "[] = {";
        write_bytes(out, assets[i].stream);
        out << "};\n";
    }

    std::string assets_span = "std::span<const veneer::StoredAsset>()";
    if (!assets.empty()) {
        assets_span = "stored_assets";
        out << "\nconstexpr veneer::StoredAsset stored_assets[] = {\n";
        for (std::size_t i = 0; i < assets.size(); ++i) {
            out << "    {" << cpp_string_view(assets[i].key) << ", stored_" << i << "},\n";
        }
        out << "};\n";
    }

    bool any_page_hashes = false;
    for (std::size_t i = 0; i < assets.size(); ++i) {
        if (assets[i].script_hashes.empty()) {
            continue;
        }
        any_page_hashes = true;
        out << "\nconstexpr veneer::CspHashEntry page_hashes_" << i << "[] = {\n";
        for (const std::string& source : assets[i].script_hashes) {
            out << "    {veneer::CspHashKind::script, " << cpp_string_view(source) << "},\n";
        }
        out << "};\n";
    }

    std::string pages_span = "std::span<const veneer::PageHashes>()";
    if (any_page_hashes) {
        pages_span = "page_csp_hashes";
        out << "\nconstexpr veneer::PageHashes page_csp_hashes[] = {\n";
        for (std::size_t i = 0; i < assets.size(); ++i) {
            if (!assets[i].script_hashes.empty()) {
                out << "    {" << cpp_string_view(assets[i].key) << ", page_hashes_" << i << "},\n";
            }
        }
        out << "};\n";
    }

    out << "\n}  // namespace\n\n"
        << "veneer::EmbeddedAssetTable " << options.function << "() {\n"
        << "    return veneer::EmbeddedAssetTable(" << assets_span << ", {}, " << pages_span
        << ");\n"
        << "}\n\n"
        << "}  // namespace " << options.name_space << "\n";
    return out.str();
}

// Leaves the file, and so its time stamp, alone when the text is the same.
bool write_if_changed(const fs::path& path, const std::string& text) {
    if (fs::exists(path) && read_file(path) == text) {
        return true;
    }
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    fs::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
    }
    fs::rename(temporary, path);
    return true;
}

int fail(std::string_view message) {
    std::cerr << "veneer-assetgen: " << message << '\n';
    return 1;
}

int run(const Options& options) {
    if (!fs::is_directory(options.dir)) {
        return fail("not a folder: " + options.dir.string());
    }
    std::vector<Asset> assets;
    for (const FolderFile& file : list_folder(options.dir)) {
        const std::optional<std::string> bytes = read_file(file.path);
        if (!bytes) {
            return fail("cannot read " + file.path.string());
        }
        std::optional<std::vector<std::uint8_t>> stream = compress(*bytes);
        if (!stream) {
            return fail("cannot compress " + file.path.string());
        }
        Asset asset{.key = file.key,
                    .original_size = bytes->size(),
                    .stream = std::move(*stream),
                    .script_hashes = {}};
        if (is_html_key(file.key)) {
            for (const std::string_view script : inline_scripts(*bytes)) {
                asset.script_hashes.push_back(sha256_source(with_parsed_line_ends(script)));
            }
        }
        assets.push_back(std::move(asset));
    }
    if (!write_if_changed(options.output, render_source(options, assets))) {
        return fail("cannot write " + options.output.string());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse_options(argc, argv);
    if (!options) {
        return fail(
            "usage: veneer-assetgen --dir <folder> --output <file.cpp> --namespace <ns> "
            "--function <name>");
    }
    try {
        return run(*options);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}
