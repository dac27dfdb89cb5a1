// Failure types, string lists, trimming, formatting and the translation lookup.
#include "Internal.h"
#include "TextEncoder.h"
#include "platform/Platform.h"
#include "platform/RaiseSite.h"

#include <utility>

namespace poparser {

// Each public constructor passes on the raise site that it takes itself, here and in the derived
// classes, so the address recorded belongs to the constructor that was called and not to a shared
// one.
POPARSER_NOINLINE Exception::Exception(std::u16string message)
    : Exception(std::move(message), POPARSER_RAISE_SITE)
{
}

// FWhat is converted from FMessage because message has been moved from by then; FMessage must
// therefore stay declared before FWhat.
Exception::Exception(std::u16string message, const void* raiseAddress)
    : FMessage(std::move(message)), FWhat(Utf16ToUtf8(FMessage)), FRaiseAddress(raiseAddress)
{
}

Exception::~Exception() = default;

const char* Exception::what() const noexcept
{
    // The UTF-8 text was made at construction, so nothing here can throw; the pointer lasts as
    // long as the exception.
    return FWhat.c_str();
}

POPARSER_NOINLINE EConvertError::EConvertError(std::u16string message)
    : Exception(std::move(message), POPARSER_RAISE_SITE)
{
}

POPARSER_NOINLINE EInOutError::EInOutError(int errorCode)
    : Exception(detail::Format(u"I/O error %d", {errorCode}), POPARSER_RAISE_SITE), FErrorCode(errorCode)
{
}

POPARSER_NOINLINE EInOutError::EInOutError(int errorCode, std::u16string message)
    : Exception(std::move(message), POPARSER_RAISE_SITE), FErrorCode(errorCode)
{
}

POPARSER_NOINLINE EInOutError::EInOutError(int errorCode, std::u16string message, std::u16string systemReason)
    : Exception(std::move(message), POPARSER_RAISE_SITE), FErrorCode(errorCode),
      FSystemReason(std::move(systemReason))
{
}

POPARSER_NOINLINE EFCreateError::EFCreateError(std::u16string message)
    : Exception(std::move(message), POPARSER_RAISE_SITE)
{
}

#undef POPARSER_RAISE_SITE

// The last line gets its CR LF too: "a" and "b" give "a\r\nb\r\n", and an empty list gives an
// empty text.
std::u16string StringListText(const TStringList& list)
{
    std::u16string text;
    for (const auto& line : list) {
        text += line;
        text += u"\r\n";
    }
    return text;
}

// The result is a view into the caller's text and must not outlive it; a text of blanks alone
// gives an empty view.
std::u16string_view Trim(std::u16string_view s)
{
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && detail::IsBlank(s[begin]))
        ++begin;
    while (end > begin && detail::IsBlank(s[end - 1]))
        --end;
    return s.substr(begin, end - begin);
}

std::u16string Translate(std::u16string_view text)
{
    return platform::TranslateText(text);
}

namespace detail {

// Widens unit by unit without decoding, so the bytes must be below 0x80.
std::u16string AsciiToUtf16(std::string_view ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

std::u16string Format(std::u16string_view format, std::initializer_list<FormatArg> args)
{
    std::u16string out;
    out.reserve(format.size() + 16);
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char16_t c = format[i];
        // A percent sign that ends the format has no conversion and is copied.
        if (c != u'%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        const char16_t conversion = format[i + 1];
        if (conversion == u'%') {
            out += u'%';
            ++i;
        } else if ((conversion == u's' || conversion == u'd' || conversion == u'u') && next != args.end()) {
            // The argument's own type decides how it is written, not the letter: a number given
            // for %s still comes out in decimal.
            if (next->IsNumber())
                out += ToDecimal(next->Number());
            else
                out += next->Text();
            ++next;
            ++i;
        } else {
            // Only the percent sign is copied here, and the next turn copies the letter: "%x"
            // stays "%x", as does a "%d" left without an argument.
            out += c;
        }
    }
    return out;
}

std::u16string FailureReportText(const Exception& failure, std::u16string_view module,
                                 std::u16string_view address)
{
    constexpr std::size_t kReportLimit = 1024;
    const std::u16string& message = failure.Message();
    std::u16string report = u"Exception " + AsciiToUtf16(failure.ClassName()) + u" in module " +
                            std::u16string(module) + u" at " + std::u16string(address) + u".\r\n" + message +
                            (message.empty() || message.back() == u'.' ? u"" : u".") + u"\r\n";
    if (report.size() > kReportLimit) {
        std::size_t cut = kReportLimit;
        // A cut between the halves of a surrogate pair moves back one unit, to 1023; report[cut]
        // exists because the report is longer than the limit.
        if (IsHighSurrogate(report[cut - 1]) && IsLowSurrogate(report[cut]))
            --cut;
        report.resize(cut);
    }
    // Added after the cut, so a shortened report ends its line too; the whole is at most 1026
    // units.
    report += u"\r\n";
    return report;
}

} // namespace detail

std::u16string ToDecimal(std::int64_t number)
{
    // The longest result, the smallest value, takes 20 units: 19 digits and the sign.
    char16_t digits[24];
    char16_t* end = digits + sizeof digits / sizeof digits[0];
    char16_t* p = end;
    // Negating in unsigned arithmetic keeps the smallest value representable.
    std::uint64_t magnitude =
        number < 0 ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
    // Digits are filled in from the back, 42 as 2 then 4; testing at the end lets zero give "0".
    do {
        *--p = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (number < 0)
        *--p = u'-';
    return std::u16string(p, end);
}

std::u16string QuoteForMessage(std::u16string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (const char16_t c : text) {
        // The longest case fills this exactly: U+0085 is C2 85 in UTF-8 and becomes the eight
        // units \302\205.
        char16_t escape[8];
        char16_t* end = escape;
        if (c < 0x20 || c == 0x7F) {
            end = detail::PutControlEscape(c, end);
        } else if (c >= 0x80 && c <= 0x9F) {
            // The C1 controls, as the octal escapes of their two UTF-8 bytes.
            end = detail::PutControlEscape(c, detail::PutControlEscape(0xC2, end));
        } else {
            out += c;
            continue;
        }
        out.append(escape, end);
    }
    return out;
}

} // namespace poparser
