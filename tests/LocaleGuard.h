// A locale, and for the library's translations a LANGUAGE, for the life of the object;
// free of the test framework, so that the benchmarks can use it.
#pragma once

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

#if defined(_WIN32)
// The POSIX environment calls that the tests use. _putenv_s changes the process's own
// environment as well, where the platform layer looks up the language.
inline int setenv(const char* name, const char* value, int overwrite)
{
    if (overwrite == 0 && std::getenv(name) != nullptr)
        return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}
inline int unsetenv(const char* name)
{
    return _putenv_s(name, "") == 0 ? 0 : -1;
}
#endif

namespace testutil {

class LocaleGuard {
public:
    // One category; LANGUAGE stays as it is.
    LocaleGuard(int category, const char* name) : FCategory(category), FName(name)
    {
        const char* previous = std::setlocale(category, nullptr);
        FSavedLocale = previous != nullptr ? previous : "C";
        FOk = std::setlocale(category, name) != nullptr;
    }
    // Every category, and LANGUAGE set to language or, for nullptr, unset.
    LocaleGuard(const char* name, const char* language) : LocaleGuard(LC_ALL, name)
    {
        const char* previous = std::getenv("LANGUAGE");
        FSavedLanguage = previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
        FLanguageSet = true;
        SetLanguage(language);
    }
    LocaleGuard(const LocaleGuard&) = delete;
    LocaleGuard& operator=(const LocaleGuard&) = delete;
    ~LocaleGuard()
    {
        if (FLanguageSet)
            SetLanguage(FSavedLanguage ? FSavedLanguage->c_str() : nullptr);
        std::setlocale(FCategory, FSavedLocale.c_str());
    }

    bool Ok() const { return FOk; }
    // Why Ok() is false, and how to mend it.
    std::string Missing() const
    {
        const std::string name = FName;
        const std::string base = name.substr(0, name.find('.'));
        return "the " + name + " locale is missing (localedef -i " + base + " -f UTF-8 " + name + ")";
    }

private:
    static void SetLanguage(const char* language)
    {
        if (language != nullptr)
            setenv("LANGUAGE", language, 1);
        else
            unsetenv("LANGUAGE");
    }

    int FCategory;
    const char* FName;
    std::string FSavedLocale;
    std::optional<std::string> FSavedLanguage;
    bool FLanguageSet = false;
    bool FOk = false;
};

} // namespace testutil
