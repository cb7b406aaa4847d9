// The director's prompt pack: named prompt templates ("{{name}}" placeholders) kept in
// the program only enciphered, deciphered and parsed once, on first use.
//
// The readable pack is settings/prompt_pack/director_pack.json; the build enciphers it
// with the protected-literal keystream. Members whose key begins with "_" are notes.
#pragma once

#include "util/json.h"
#include "util/obf.h"

namespace velkaro::settings {

// Deciphers and parses a stored pack; a pack that is not a JSON object is logged once
// ("[PromptPack] director pack corrupt: ..." / "... is not an object") and gives an empty
// object. Never fails.
Json load_prompt_pack(const ProtectedLiteral& stored);
Json load_prompt_pack();

// The process-wide pack, loaded by the first caller from any thread; read-only after.
const Json& director_pack();

}  // namespace velkaro::settings
