#pragma once
// A friend's album contents as the pages get them. The friend's client
// writes one element a picture between "<stub>" and "</stub>":
//   <file imageid="..." name="..." size="..." th_size="..." order="..."
//         width="..." height="..." mod_time="..." thumb_mod_time="..." ><![CDATA[caption]]></file>
// with the caption raw inside the CDATA section. None of that reaches a page
// as it came: each element is read (searched as text, so any input ends)
// and written again with its names escaped, its numbers written from their
// values and its caption as escaped text; anything else is left out, and so
// is an element whose name is not a picture's or a clip's (a page would
// offer it as a picture).
#include <string>
#include <string_view>

// The elements of the first "<stub>" ... "</stub>" of the cached contents,
// each on a line of its own; "" when there are none.
std::string SafeAlbumContentsXml(std::string_view cached);
