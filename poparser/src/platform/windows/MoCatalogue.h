// A reader of compiled gettext catalogues (.mo files), for hosts without a gettext of
// their own. It checks the header and every offset against the file's size and refuses
// the whole file when anything is out of place or a text is not UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace poparser::platform::windows {

class TMoCatalogue {
public:
    // Replaces the catalogue with the messages of a .mo file's bytes; false, leaving it
    // empty, when the bytes are not a valid catalogue.
    bool Parse(std::string_view bytes);
    // The translation of a message id, or null when the catalogue has none.
    const std::u16string* Find(std::u16string_view msgid) const;
    std::size_t Size() const { return FMessages.size(); }

private:
    std::map<std::u16string, std::u16string, std::less<>> FMessages;
};

} // namespace poparser::platform::windows
