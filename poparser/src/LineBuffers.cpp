#include "LineBuffers.h"

namespace poparser::detail {

template <class Unit>
void TLineBuffer<Unit>::Grow(std::size_t units)
{
    const std::size_t capacity = std::max(units, 2 * FUnits.size());
    // What the buffer held is not kept.
    FUnits.clear();
    FUnits.resize(capacity);
}

template <class Unit>
auto TLineBuffer<Unit>::Take(std::size_t units) -> TText
{
    TText text = std::move(FUnits);
    FUnits = TText();
    text.resize(units);
    return text;
}

template <class Unit>
void TValueBuffer<Unit>::Grow(std::size_t units)
{
    const std::size_t capacity = std::max({FSize + units, 2 * FUnits.size(), std::size_t{256}});
    // Only the value moves; the units after it are room.
    FUnits.resize(FSize);
    FUnits.resize(capacity);
}

template <class Unit>
void TValueBuffer<Unit>::TakeLine(TLineBuffer<Unit>& line, std::size_t units)
{
    line.Swap(FUnits);
    FSize = units;
}

template <class Unit>
void TValueBuffer<Unit>::MoveTo(TText& target)
{
    if (FSize == 0)
        return;
    // A value made in one piece is made to measure, but a long one is not copied.
    if (target.empty() && FSize >= kLongText) {
        FUnits.resize(FSize);
        target = std::move(FUnits);
        FUnits = TText();
    } else if (target.empty()) {
        target = TText(FUnits.data(), FSize);
    } else {
        target.append(FUnits.data(), FSize);
    }
    FSize = 0;
}

template class TLineBuffer<char16_t>;
template class TLineBuffer<char>;
template class TValueBuffer<char16_t>;
template class TValueBuffer<char>;

} // namespace poparser::detail
