// What the window and the shell's web-process extension say to each other: the names of their
// messages, the members of a message's parameters (a dictionary of variants, a{sv}) and the
// extension's setup. Plain constants, shared by both sides.
#pragma once

#include <cstddef>

namespace veneer::wire {

// A page's call, {key: s, body: ay, document: t}, the body being the call's JSON text in UTF-8
// and the document the number of the top frame's document that made it (its calls are answered
// in order; another document's need not wait for them); the window answers with a string, the
// answer's JSON text.
inline constexpr char call_message[] = "veneer:call";
// A download link to a blob: or data: address clicked in the top page,
// {key: s, length: t, digest: ay}: the address's length in bytes and its SHA-256 digest.
inline constexpr char note_message[] = "veneer:note";
inline constexpr char answer_message[] = "veneer:answer";

inline constexpr char key_member[] = "key";
inline constexpr char body_member[] = "body";
inline constexpr char document_member[] = "document";
inline constexpr char length_member[] = "length";
inline constexpr char digest_member[] = "digest";
inline constexpr std::size_t digest_size = 32;

// The extension's initialization data: the invoke key, the largest call text in bytes, and the
// shell's page scripts, each the source of a function of (send, note).
inline constexpr char setup_type[] = "(stas)";

inline constexpr char too_large_answer[] =
    R"({"ok":false,"error":"invalid bridge message: larger than 160 MiB"})";

}  // namespace veneer::wire
