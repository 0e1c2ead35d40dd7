// vCard 4.0 (RFC 6350) as clientdat writes and reads it: one card per
// client, so that clients go into phone and mail contacts and come back.
//
//   BEGIN:VCARD
//   VERSION:4.0
//   UID;VALUE=text:darodu-client-3        the client number
//   FN:SMITH\, JOHN                       ClientName
//   ADR:;;12 ELM ST;SPRINGFIELD;;12345;   StreetAddress, City, Zip
//   TEL;VALUE=text:555-0101               Phone
//   NOTE:MOW AND EDGE\nTRIM HEDGES\nPRICE: 40.00\nSTARTED: 06/01/90\nHOW
//     OFTEN: WEEKLY                       the descriptions, then the rest
//   END:VCARD
//
// Lines end in CR LF and are folded at 75 octets (never inside a UTF-8
// character); backslash, comma, semicolon and line ends in values are
// escaped. Reading takes what other programs write too: folded lines, LF
// line ends, version 3.0, groups, parameters, several TEL (the preferred
// one is kept, the others noted), missing properties; it refuses, with the
// line, what a client record has no place for.
#pragma once

#include <string>
#include <string_view>

#include "clientdat/format.h"

namespace clientdat {

// A text value with \, , ; and line ends escaped.
std::string EscapeText(std::string_view value);
// A content line folded at 75 octets, each line ended by CR LF.
std::string FoldLine(std::string_view line);

// The cards of text as rows, as Format::ReadTable gives them.
Table ParseVcards(std::string_view text);

}  // namespace clientdat
