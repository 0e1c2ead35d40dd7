// The code page 437 byte that a character is stored as, where the data files
// have no glyph for it: what darodu's prompted input makes of a character
// typed as text, so that nothing typed vanishes unseen, and what clientdat's
// import makes of a letter of a file.
#pragma once

#include <cstdint>
#include <optional>

namespace base {

// The byte of the character's own glyph (é 82h, ♥ 03h, § 15h); else, for a
// letter, the byte of the same letter with fewer of its marks (ấ â 83h,
// Ã A, ő o), or of its base letter where the marks are part of its shape
// (Ł L, Ø O, ı i). nullopt when none exists (€, й, Œ): the character is
// refused.
std::optional<std::uint8_t> StoredByte(char32_t ch);

}  // namespace base
