// Reading the fields of an HTML form submitted with GET, as the browser
// encodes them (application/x-www-form-urlencoded).
#ifndef WEB_FORMDATA_H_
#define WEB_FORMDATA_H_

#include <optional>
#include <string>
#include <string_view>

// Decodes "%XY" as the byte 0xXY, and '+' as a blank where plusIsBlank (in
// a form, not in a path). A '%' not followed by two hex digits stands for
// itself, as browsers read it.
std::string percentDecode(std::string_view encoded, bool plusIsBlank);

// Decodes one name or value of a form.
std::string formDecode(std::string_view encoded);

// The decoded value of the first field called name in query (the part of a
// URL after '?'), or nothing when no field has that name. A field without
// '=' has the empty value.
std::optional<std::string> formValue(std::string_view query,
                                     std::string_view name);

#endif  // WEB_FORMDATA_H_
