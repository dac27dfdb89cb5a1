// The translation lookup on Windows: the library's compiled catalogue poparser.mo,
// found in share/locale/LL/LC_MESSAGES beside the executable's folder, for the language
// that LANGUAGE, LC_ALL, LC_MESSAGES or LANG names, else the user's interface language.
//
// The language is looked up again on every call, so that a change of the environment
// takes effect as it does with gettext; the catalogue is read again only when the
// choice changes.
#include "MoCatalogue.h"
#include "WinSupport.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace poparser::platform {
namespace windows {
namespace {

constexpr std::uint32_t kMagic = 0x950412DE;
constexpr std::uint32_t kMagicSwapped = 0xDE120495;
constexpr std::size_t kHeaderSize = 28;
// Far above any real catalogue of the library's few messages; a bigger file is no
// catalogue of ours.
constexpr std::uintmax_t kMaxCatalogueSize = 16u << 20;

class TReader {
public:
    TReader(std::string_view bytes, bool swapped) : FBytes(bytes), FSwapped(swapped) {}

    std::uint32_t Word(std::size_t offset) const
    {
        const auto b = [&](std::size_t k) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(FBytes[offset + k]));
        };
        return FSwapped ? (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3)
                        : b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
    }

    // The string of a table entry (length, offset), which must lie inside the file and
    // be followed by its terminating zero byte.
    std::optional<std::string_view> String(std::uint64_t tableOffset, std::uint32_t index) const
    {
        const std::uint64_t entry = tableOffset + std::uint64_t{index} * 8;
        const std::uint64_t length = Word(static_cast<std::size_t>(entry));
        const std::uint64_t offset = Word(static_cast<std::size_t>(entry + 4));
        if (offset + length >= FBytes.size() || FBytes[static_cast<std::size_t>(offset + length)] != '\0')
            return std::nullopt;
        return FBytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    }

private:
    std::string_view FBytes;
    bool FSwapped;
};

std::string_view BeforeZero(std::string_view s)
{
    return s.substr(0, s.find('\0'));
}

} // namespace

bool TMoCatalogue::Parse(std::string_view bytes)
{
    FMessages.clear();
    if (bytes.size() < kHeaderSize)
        return false;
    const TReader probe(bytes, false);
    const std::uint32_t magic = probe.Word(0);
    if (magic != kMagic && magic != kMagicSwapped)
        return false;
    const TReader reader(bytes, magic == kMagicSwapped);
    // Major revisions 0 and 1 share the tables read here.
    if ((reader.Word(4) >> 16) > 1)
        return false;
    const std::uint64_t count = reader.Word(8);
    const std::uint64_t originals = reader.Word(12);
    const std::uint64_t translations = reader.Word(16);
    const std::uint64_t hashSize = reader.Word(20);
    const std::uint64_t hashOffset = reader.Word(24);
    const auto fits = [&](std::uint64_t offset, std::uint64_t length) {
        return offset + length <= bytes.size();
    };
    if (!fits(originals, count * 8) || !fits(translations, count * 8) || !fits(hashOffset, hashSize * 4))
        return false;

    std::map<std::u16string, std::u16string, std::less<>> messages;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto original = reader.String(originals, i);
        const auto translation = reader.String(translations, i);
        if (!original || !translation)
            return false;
        // Plural forms follow a zero byte; the lookup needs the singular and the first form.
        const std::string_view id = BeforeZero(*original);
        const std::string_view text = BeforeZero(*translation);
        if (!detail::IsValidUtf8(*original) || !detail::IsValidUtf8(*translation))
            return false;
        // The header entry, messages with a context (an EOT byte) and untranslated
        // messages are never the answer to a lookup.
        if (id.empty() || id.find('\x04') != std::string_view::npos || text.empty())
            continue;
        messages.emplace(Utf8ToUtf16(id), Utf8ToUtf16(text));
    }
    FMessages = std::move(messages);
    return true;
}

const std::u16string* TMoCatalogue::Find(std::u16string_view msgid) const
{
    const auto found = FMessages.find(msgid);
    return found == FMessages.end() ? nullptr : &found->second;
}

namespace {

std::wstring Environment(const wchar_t* name)
{
    std::wstring value(64, L'\0');
    while (true) {
        const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (n == 0)
            return {};
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n);
    }
}

bool IsEnglishLocale(std::wstring_view name)
{
    return name == L"C" || name == L"POSIX" || name.substr(0, 2) == L"C.";
}

// The catalogue folders to try for one locale name (ll_CC.codeset@modifier), most
// specific first, as gettext tries them.
void AddLanguages(std::wstring_view name, std::vector<std::wstring>& out)
{
    std::wstring_view modifier;
    if (const auto at = name.find(L'@'); at != std::wstring_view::npos) {
        modifier = name.substr(at);
        name = name.substr(0, at);
    }
    name = name.substr(0, name.find(L'.'));
    const std::wstring_view language = name.substr(0, name.find(L'_'));
    if (language.empty())
        return;
    std::vector<std::wstring> forms;
    if (!modifier.empty()) {
        forms.push_back(std::wstring(name) + std::wstring(modifier));
        forms.push_back(std::wstring(language) + std::wstring(modifier));
    }
    forms.push_back(std::wstring(name));
    forms.push_back(std::wstring(language));
    for (auto& form : forms)
        if (form.find_first_of(L"/\\:") == std::wstring::npos && form != L"." && form != L"..")
            out.push_back(std::move(form));
}

// The languages asked for, in the order to try them; none for the C locale.
std::vector<std::wstring> WantedLanguages()
{
    std::vector<std::wstring> languages;
    const std::wstring list = Environment(L"LANGUAGE");
    std::size_t begin = 0;
    while (begin < list.size()) {
        std::size_t end = list.find(L':', begin);
        if (end == std::wstring::npos)
            end = list.size();
        const std::wstring_view item = std::wstring_view(list).substr(begin, end - begin);
        if (IsEnglishLocale(item))
            return languages;
        AddLanguages(item, languages);
        begin = end + 1;
    }
    if (!languages.empty())
        return languages;
    for (const wchar_t* name : {L"LC_ALL", L"LC_MESSAGES", L"LANG"}) {
        const std::wstring value = Environment(name);
        if (value.empty())
            continue;
        if (!IsEnglishLocale(value))
            AddLanguages(value, languages);
        return languages;
    }
    wchar_t locale[LOCALE_NAME_MAX_LENGTH];
    if (GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH) > 0) {
        std::wstring name(locale);
        for (auto& c : name)
            if (c == L'-')
                c = L'_';
        AddLanguages(name, languages);
    }
    return languages;
}

std::filesystem::path LocaleFolder()
{
    const std::filesystem::path executable(ModuleFileName(nullptr));
    return executable.parent_path().parent_path() / L"share" / L"locale";
}

std::optional<std::string> ReadCatalogueFile(const std::filesystem::path& path)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > kMaxCatalogueSize)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

struct TLookup {
    std::vector<std::wstring> Languages;
    bool Chosen = false;
    TMoCatalogue Catalogue;
};

const TMoCatalogue& CurrentCatalogue()
{
    static TLookup lookup;
    std::vector<std::wstring> languages = WantedLanguages();
    if (!lookup.Chosen || languages != lookup.Languages) {
        lookup.Catalogue.Parse({});
        const std::filesystem::path folder = LocaleFolder();
        for (const auto& language : languages) {
            const auto bytes = ReadCatalogueFile(folder / language / L"LC_MESSAGES" / L"poparser.mo");
            if (bytes && lookup.Catalogue.Parse(*bytes))
                break;
        }
        lookup.Languages = std::move(languages);
        lookup.Chosen = true;
    }
    return lookup.Catalogue;
}

} // namespace
} // namespace windows

std::u16string TranslateText(std::u16string_view text)
{
    if (const std::u16string* translated = windows::CurrentCatalogue().Find(text))
        return *translated;
    return std::u16string(text);
}

} // namespace poparser::platform
