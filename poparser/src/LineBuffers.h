// The parser's buffers of decoded text: the line being decoded, and the value that a
// keyword's strings go to before the entry gets it, so that a value of many strings
// is stored at its exact length at once. Each is a string whose size is its room (the
// caller knows how much of it is text): a long text then goes into the entry in the
// buffer that it was decoded into, without a second copy. Unit: char16_t for UTF-16
// texts, char for UTF-8.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace poparser::detail {

// Texts of at least this many code units go into the entry in the buffer that they
// were decoded into, not copied: a long line then costs it no second copy.
inline constexpr std::size_t kLongText = std::size_t{1} << 16;

template <class Unit>
class TLineBuffer {
public:
    using TText = std::basic_string<Unit>;

    // Room for units code units at the start; what the buffer held is not kept.
    Unit* Room(std::size_t units)
    {
        if (FUnits.size() < units)
            Grow(units);
        return FUnits.data();
    }
    // Adds text, which lies at the start of the buffer, to the list: a long one takes
    // the buffer instead of a copy.
    void AddTo(std::vector<TText>& list, std::basic_string_view<Unit> text)
    {
        if (text.size() < kLongText)
            list.emplace_back(text);
        else
            list.push_back(Take(text.size()));
    }
    const Unit* Data() const { return FUnits.data(); }
    // Exchanges the buffer with a string of the same kind.
    void Swap(TText& units) noexcept { FUnits.swap(units); }

private:
    void Grow(std::size_t units);
    // The first units as a text of their own, taking the buffer.
    TText Take(std::size_t units);

    TText FUnits;
};

template <class Unit>
class TValueBuffer {
public:
    using TText = std::basic_string<Unit>;

    // Where units more code units go after the value, with room for them.
    Unit* End(std::size_t units)
    {
        if (FUnits.size() - FSize < units)
            Grow(units);
        return FUnits.data() + FSize;
    }
    // The value now ends at end, up to which End's room was written.
    void SetEnd(const Unit* end) { FSize = static_cast<std::size_t>(end - FUnits.data()); }
    void Append(std::basic_string_view<Unit> text)
    {
        std::copy_n(text.data(), text.size(), End(text.size()));
        FSize += text.size();
    }
    // Appends the first units of line to the value; a long line that begins a value
    // becomes the value instead of being copied.
    void AppendLine(TLineBuffer<Unit>& line, std::size_t units)
    {
        if (FSize == 0 && units >= kLongText)
            TakeLine(line, units);
        else
            Append({line.Data(), units});
    }
    bool Empty() const { return FSize == 0; }
    std::basic_string_view<Unit> View() const { return {FUnits.data(), FSize}; }
    // Appends the value to target and empties it.
    void MoveTo(TText& target);

private:
    void Grow(std::size_t units);
    void TakeLine(TLineBuffer<Unit>& line, std::size_t units);

    TText FUnits;
    std::size_t FSize = 0;
};

extern template class TLineBuffer<char16_t>;
extern template class TLineBuffer<char>;
extern template class TValueBuffer<char16_t>;
extern template class TValueBuffer<char>;

} // namespace poparser::detail
